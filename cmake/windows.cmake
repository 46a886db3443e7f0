# The Windows build: velundra-cli.exe, velundra.exe (the WebView2 window, and the loopback
# bridge) and the Windows test executable, cross-built by mingw-w64 with the static runtime. Included by the top CMakeLists.txt
# when the toolchain is Windows; the core's sources (VELUNDRA_CORE_SOURCES) come from there.
include(ExternalProject)

# Two false positives of GCC 12 once it optimises stay off here: std::string's own copies
# reported as overlapping (-Wrestrict), and the frames of asio's coroutines reported as
# freed by a mismatched operator delete (-Wmismatched-new-delete).
add_library(velundra_warnings INTERFACE)
target_compile_options(velundra_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wno-missing-field-initializers -Wno-restrict -Wno-mismatched-new-delete)
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
if(VELUNDRA_WERROR)
  target_compile_options(velundra_warnings INTERFACE -Werror)
endif()
add_link_options(-static -static-libgcc -static-libstdc++)

# The build's tools run here: built natively beside the cross build.
set(VELUNDRA_HOST_TOOLS ${CMAKE_BINARY_DIR}/host-tools)
ExternalProject_Add(host-tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/host-tools
  BINARY_DIR ${VELUNDRA_HOST_TOOLS}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  CMAKE_CACHE_ARGS -DCMAKE_TOOLCHAIN_FILE:FILEPATH= -DCMAKE_CXX_COMPILER_LAUNCHER:STRING=${CMAKE_CXX_COMPILER_LAUNCHER}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${VELUNDRA_HOST_TOOLS}/embed-assets ${VELUNDRA_HOST_TOOLS}/unicode-table)

# The header-only libraries that serve both systems, seen through a folder of their own so
# that the host's other headers stay out of the cross build.
set(VELUNDRA_SHARED_HEADERS ${CMAKE_BINARY_DIR}/shared-headers)
file(MAKE_DIRECTORY ${VELUNDRA_SHARED_HEADERS})
foreach(header nlohmann asio asio.hpp boost)
  if(NOT EXISTS /usr/include/${header})
    message(FATAL_ERROR "/usr/include/${header} is missing: run tools/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${header} ${VELUNDRA_SHARED_HEADERS}/${header} SYMBOLIC)
endforeach()

set(VELUNDRA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${VELUNDRA_GENERATED_DIR}/unicode_table.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELUNDRA_GENERATED_DIR}
  COMMAND ${VELUNDRA_HOST_TOOLS}/unicode-table ${VELUNDRA_GENERATED_DIR}/unicode_table.inc
  DEPENDS host-tools
  COMMENT "Writing the Unicode tables"
  VERBATIM)

add_library(velundra_core STATIC ${VELUNDRA_CORE_SOURCES} ${VELUNDRA_GENERATED_DIR}/unicode_table.inc)
target_include_directories(velundra_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_include_directories(velundra_core SYSTEM PUBLIC ${VELUNDRA_SHARED_HEADERS})
target_include_directories(velundra_core PRIVATE ${VELUNDRA_GENERATED_DIR})
# Windows 10 and later; Unicode entry points everywhere.
target_compile_definitions(velundra_core PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED
  VELUNDRA_VERSION="${PROJECT_VERSION}" _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
  WIN32_LEAN_AND_MEAN)
target_compile_definitions(velundra_core PRIVATE VELUNDRA_DEFAULT_API_BASE="${VELUNDRA_DEFAULT_API_BASE}")
find_package(Threads REQUIRED)
target_link_libraries(velundra_core
  PUBLIC Threads::Threads ws2_32 mswsock
  PRIVATE velundra_warnings winhttp bcrypt crypt32 ole32 shell32 shlwapi uuid advapi32 wtsapi32)

# The WebView2 SDK (cmake/webview2.cmake) and the icon (cmake/icons.cmake).
include(${PROJECT_SOURCE_DIR}/cmake/webview2.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/icons.cmake)

# The version resource, the icon group and the application manifest (Common Controls 6,
# asInvoker, per-monitor DPI awareness, UTF-8 code page, long paths) of both programs.
set(VELUNDRA_RC_DIR ${CMAKE_BINARY_DIR}/resources)
string(REPLACE "." "," VELUNDRA_VERSION_COMMAS "${PROJECT_VERSION}.0")
configure_file(${PROJECT_SOURCE_DIR}/src/shell/win32/velundra.manifest ${VELUNDRA_RC_DIR}/velundra.manifest COPYONLY)
foreach(program velundra velundra-cli)
  set(VELUNDRA_RC_NAME ${program})
  configure_file(${PROJECT_SOURCE_DIR}/src/shell/win32/version.rc.in ${VELUNDRA_RC_DIR}/${program}.rc @ONLY)
endforeach()

file(GLOB VELUNDRA_CLI_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/cli/*.cpp)
# Its standard streams as velundra.exe writes them (UTF-16 to a console, UTF-8 bytes elsewhere).
list(APPEND VELUNDRA_CLI_SOURCES ${PROJECT_SOURCE_DIR}/src/shell/win32/console.cpp)
set_source_files_properties(${VELUNDRA_RC_DIR}/velundra.rc ${VELUNDRA_RC_DIR}/velundra-cli.rc PROPERTIES
  OBJECT_DEPENDS "${VELUNDRA_ICON_DIR}/icon.ico;${VELUNDRA_RC_DIR}/velundra.manifest")
add_executable(velundra-cli ${VELUNDRA_CLI_SOURCES} ${VELUNDRA_RC_DIR}/velundra-cli.rc)
add_dependencies(velundra-cli velundra-icons)
target_link_libraries(velundra-cli PRIVATE velundra_core velundra_warnings)

# The page: built here (tools/build-ui), or taken from VELUNDRA_UI_DIST when a Linux build
# made it already; embedded as plain bytes, as this build has no Brotli decoder.
set(VELUNDRA_UI_DIST "" CACHE PATH "A page built already (the ui-dist folder of a Linux build)")
file(GLOB_RECURSE VELUNDRA_UI_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/src/*)
if(VELUNDRA_UI_DIST)
  set(VELUNDRA_PAGE_DIR ${VELUNDRA_UI_DIST})
  add_custom_target(velundra-ui)
  set(VELUNDRA_PAGE_STAMP "")
else()
  set(VELUNDRA_PAGE_DIR ${CMAKE_BINARY_DIR}/ui-dist)
  set(VELUNDRA_PAGE_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
  add_custom_command(
    OUTPUT ${VELUNDRA_PAGE_STAMP}
    COMMAND ${PROJECT_SOURCE_DIR}/tools/build-ui ${VELUNDRA_PAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${VELUNDRA_PAGE_STAMP}
    DEPENDS ${VELUNDRA_UI_SOURCES} ${PROJECT_SOURCE_DIR}/ui/index.html ${PROJECT_SOURCE_DIR}/ui/package-lock.json
      ${PROJECT_SOURCE_DIR}/tools/build-ui
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui
    COMMENT "Building the page"
    VERBATIM)
endif()
set(VELUNDRA_EMBEDDED_CPP ${VELUNDRA_GENERATED_DIR}/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${VELUNDRA_EMBEDDED_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELUNDRA_GENERATED_DIR}
  COMMAND ${VELUNDRA_HOST_TOOLS}/embed-assets --uncompressed ${VELUNDRA_EMBEDDED_CPP} ${VELUNDRA_PAGE_DIR}
    ${PROJECT_SOURCE_DIR}/src/shell/host_bridge.js
  DEPENDS host-tools ${VELUNDRA_PAGE_STAMP} ${PROJECT_SOURCE_DIR}/src/shell/host_bridge.js
  COMMENT "Embedding the page"
  VERBATIM)
add_library(velundra_embedded STATIC ${VELUNDRA_EMBEDDED_CPP})
target_link_libraries(velundra_embedded PUBLIC velundra_core)

file(GLOB VELUNDRA_APP_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/shell/bridge/*.cpp
  ${PROJECT_SOURCE_DIR}/src/shell/win32/*.cpp
  ${PROJECT_SOURCE_DIR}/src/shell/window_layout.cpp
  ${PROJECT_SOURCE_DIR}/src/shell/main.cpp)
# The window: on WebView2 when the SDK is there, else a front end that says why there is none.
if(VELUNDRA_NO_WINDOW_REASON)
  list(FILTER VELUNDRA_APP_SOURCES EXCLUDE REGEX "/src/shell/win32/webview_window\\.cpp$")
  string(REPLACE "\\" "\\\\" reason "${VELUNDRA_NO_WINDOW_REASON}")
  string(REPLACE "\"" "\\\"" reason "${reason}")
  file(WRITE ${VELUNDRA_GENERATED_DIR}/no_window_reason.hpp.tmp
    "// Written by the build.\n#define VELUNDRA_NO_WINDOW_REASON \"${reason}\"\n")
  file(COPY_FILE ${VELUNDRA_GENERATED_DIR}/no_window_reason.hpp.tmp ${VELUNDRA_GENERATED_DIR}/no_window_reason.hpp
    ONLY_IF_DIFFERENT)
else()
  list(FILTER VELUNDRA_APP_SOURCES EXCLUDE REGEX "/src/shell/win32/no_window\\.cpp$")
endif()
add_executable(velundra ${VELUNDRA_APP_SOURCES} ${VELUNDRA_RC_DIR}/velundra.rc)
add_dependencies(velundra velundra-icons)
# A windowed program: started from Explorer it opens no console beside its window. Its
# standard streams still reach whoever started it with them (--serve, the tests).
set_target_properties(velundra PROPERTIES WIN32_EXECUTABLE ON)
target_include_directories(velundra PRIVATE ${VELUNDRA_GENERATED_DIR})
target_link_libraries(velundra PRIVATE velundra_embedded velundra_core velundra_warnings ole32 shell32 shlwapi
  comctl32 user32 shcore)
if(NOT VELUNDRA_NO_WINDOW_REASON)
  target_include_directories(velundra SYSTEM PRIVATE ${VELUNDRA_WEBVIEW2_SHIM} ${VELUNDRA_WEBVIEW2_INCLUDE})
  # The loader ships beside velundra.exe; the program loads it from there at run time.
  add_custom_command(TARGET velundra POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELUNDRA_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:velundra>/WebView2Loader.dll
    VERBATIM)
endif()

if(VELUNDRA_TESTS)
  enable_testing()
  include(${PROJECT_SOURCE_DIR}/tests/win32/tests.cmake)
endif()
