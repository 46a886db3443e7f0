# The WebView2 SDK of the Windows build's window: its WebView2.h and the redistributable
# WebView2Loader.dll (x64), from one pinned version of the NuGet package Microsoft.Web.WebView2.
# -DVELUNDRA_WEBVIEW2_SDK=DIR names an unpacked package; otherwise the .NET client restores
# tools/webview2-sdk into the build folder. Sets VELUNDRA_WEBVIEW2_INCLUDE and
# VELUNDRA_WEBVIEW2_LOADER, or VELUNDRA_NO_WINDOW_REASON (one line) when there is no SDK.
set(VELUNDRA_WEBVIEW2_VERSION 1.0.3719.77)
set(VELUNDRA_WEBVIEW2_SDK "" CACHE PATH "An unpacked Microsoft.Web.WebView2 package (instead of the .NET client's restore)")
set(VELUNDRA_NO_WINDOW_REASON "")
set(sdk "")

if(VELUNDRA_WEBVIEW2_SDK)
  set(sdk ${VELUNDRA_WEBVIEW2_SDK})
else()
  set(restore_dir ${CMAKE_BINARY_DIR}/webview2-sdk)
  set(package_dir ${restore_dir}/packages/microsoft.web.webview2/${VELUNDRA_WEBVIEW2_VERSION})
  if(EXISTS ${package_dir}/build/native/include/WebView2.h)
    set(sdk ${package_dir})
  else()
    find_program(VELUNDRA_DOTNET dotnet)
    if(NOT VELUNDRA_DOTNET)
      set(VELUNDRA_NO_WINDOW_REASON "the .NET client (dotnet) that brings the WebView2 SDK is not installed and -DVELUNDRA_WEBVIEW2_SDK=DIR names no unpacked package")
    else()
      # The project targets the client's own framework, whose reference pack it carries.
      execute_process(COMMAND ${VELUNDRA_DOTNET} --version OUTPUT_VARIABLE dotnet_version
        OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE dotnet_rc)
      string(REGEX MATCH "^[0-9]+" dotnet_major "${dotnet_version}")
      set(VELUNDRA_DOTNET_FRAMEWORK net${dotnet_major}.0)
      configure_file(${PROJECT_SOURCE_DIR}/tools/webview2-sdk/webview2-sdk.csproj.in
        ${restore_dir}/webview2-sdk.csproj @ONLY)
      message(STATUS "Restoring Microsoft.Web.WebView2 ${VELUNDRA_WEBVIEW2_VERSION} with the .NET client")
      execute_process(
        COMMAND ${VELUNDRA_DOTNET} restore ${restore_dir}/webview2-sdk.csproj --packages ${restore_dir}/packages
        WORKING_DIRECTORY ${restore_dir}
        RESULT_VARIABLE restore_rc OUTPUT_VARIABLE restore_out ERROR_VARIABLE restore_out)
      if(restore_rc EQUAL 0 AND EXISTS ${package_dir}/build/native/include/WebView2.h)
        set(sdk ${package_dir})
      else()
        string(REGEX MATCH "error [^\n]*" restore_error "${restore_out}")
        if(NOT restore_error)
          string(STRIP "${restore_out}" restore_error)
        endif()
        set(VELUNDRA_NO_WINDOW_REASON "the .NET client could not restore Microsoft.Web.WebView2 ${VELUNDRA_WEBVIEW2_VERSION}: ${restore_error}")
      endif()
    endif()
  endif()
endif()

if(sdk)
  set(VELUNDRA_WEBVIEW2_INCLUDE ${sdk}/build/native/include)
  set(VELUNDRA_WEBVIEW2_LOADER ${sdk}/build/native/x64/WebView2Loader.dll)
  if(NOT EXISTS ${VELUNDRA_WEBVIEW2_INCLUDE}/WebView2.h OR NOT EXISTS ${VELUNDRA_WEBVIEW2_LOADER})
    set(VELUNDRA_NO_WINDOW_REASON "${sdk} is not an unpacked Microsoft.Web.WebView2 package (no build/native/include/WebView2.h or build/native/x64/WebView2Loader.dll)")
  endif()
endif()
if(VELUNDRA_NO_WINDOW_REASON)
  unset(VELUNDRA_WEBVIEW2_INCLUDE)
  unset(VELUNDRA_WEBVIEW2_LOADER)
  message(WARNING "velundra.exe gets no window: ${VELUNDRA_NO_WINDOW_REASON}")
else()
  message(STATUS "WebView2 SDK: ${sdk}")
  # The SDK's header asks for "EventToken.h"; mingw-w64 spells it in lower case.
  set(VELUNDRA_WEBVIEW2_SHIM ${CMAKE_BINARY_DIR}/webview2-shim)
  file(WRITE ${VELUNDRA_WEBVIEW2_SHIM}/EventToken.h.tmp "#include <eventtoken.h>\n")
  file(COPY_FILE ${VELUNDRA_WEBVIEW2_SHIM}/EventToken.h.tmp ${VELUNDRA_WEBVIEW2_SHIM}/EventToken.h ONLY_IF_DIFFERENT)
endif()
