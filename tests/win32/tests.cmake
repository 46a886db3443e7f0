# The Windows test executable, run under Wine: every core test that does not stand on the
# simulated machine (or on another Linux-only helper), and the tests of the Win32 platform
# layer against the Wine machine (tests/win32/).
set(VELUNDRA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's googletest package)")
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELUNDRA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

file(GLOB_RECURSE all_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*_test.cpp)
set(VELUNDRA_WIN32_TEST_SOURCES)
foreach(test ${all_tests})
  if(test MATCHES "/tests/win32/")
    list(APPEND VELUNDRA_WIN32_TEST_SOURCES ${test})
    continue()
  endif()
  file(READ ${test} text)
  # What only Linux has: the simulated machine and its helpers, the Python fakes started
  # through POSIX calls, ICU, Brotli, the POSIX headers.
  if(text MATCHES "support/(machine|startup_machine|program_machine|deep_chain|lock_holder|scripted_service|chat_endpoint|process)\\.hpp"
     OR text MATCHES "#include <(unicode|brotli|sys)/" OR text MATCHES "#include <(unistd|fcntl|dirent|spawn)\\.h>"
     OR text MATCHES "platform/posix/")
    continue()
  endif()
  list(APPEND VELUNDRA_WIN32_TEST_SOURCES ${test})
endforeach()
file(GLOB VELUNDRA_WIN32_TEST_SUPPORT CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/win32/support/*.cpp)
# The loopback bridge's HTTP server, and the process's own memory counters its tests read.
list(APPEND VELUNDRA_WIN32_TEST_SUPPORT ${PROJECT_SOURCE_DIR}/src/shell/bridge/loopback_server.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/resident_memory.cpp)
# The WebView2 window's decisions, tested without a web view, and the programs' console.
list(APPEND VELUNDRA_WIN32_TEST_SUPPORT ${PROJECT_SOURCE_DIR}/src/shell/win32/webview_channel.cpp
  ${PROJECT_SOURCE_DIR}/src/shell/window_layout.cpp ${PROJECT_SOURCE_DIR}/src/shell/win32/console.cpp
  ${PROJECT_SOURCE_DIR}/src/shell/win32/missing_webview.cpp)
# The other half of the asio configuration test, optimised as in the Linux tests.
list(APPEND VELUNDRA_WIN32_TEST_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support/asio_config.cpp)
set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/app/asio_config_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/asio_config.cpp PROPERTIES COMPILE_OPTIONS -O1)

# The child of the child-process tests, named by its path on Wine's drive Z (the host's /).
add_executable(velundra_test_child ${PROJECT_SOURCE_DIR}/tests/win32/child/child.cpp)
target_compile_options(velundra_test_child PRIVATE -municode)
target_link_options(velundra_test_child PRIVATE -municode)
target_link_libraries(velundra_test_child PRIVATE shell32)
set(child_unix_path ${CMAKE_BINARY_DIR}/velundra_test_child.exe)
set_target_properties(velundra_test_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
string(REPLACE "/" "\\\\" child_wine_path "Z:${child_unix_path}")

# A program that closes while one of its calls never ends (the close's own end of the process).
add_executable(velundra_test_closer ${PROJECT_SOURCE_DIR}/tests/win32/child/closer.cpp)
target_include_directories(velundra_test_closer PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(velundra_test_closer PRIVATE velundra_core)
set_target_properties(velundra_test_closer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
string(REPLACE "/" "\\\\" closer_wine_path "Z:${CMAKE_BINARY_DIR}/velundra_test_closer.exe")

add_executable(velundra_win32_tests ${VELUNDRA_WIN32_TEST_SOURCES} ${VELUNDRA_WIN32_TEST_SUPPORT})
target_include_directories(velundra_win32_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(velundra_win32_tests PRIVATE velundra_core velundra_warnings gtest gmock gtest_main psapi
  comctl32 shell32 user32)
target_compile_definitions(velundra_win32_tests PRIVATE VELUNDRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  VELUNDRA_TEST_CHILD="${child_wine_path}" VELUNDRA_TEST_CLOSER="${closer_wine_path}")
add_dependencies(velundra_win32_tests velundra_test_child velundra_test_closer)

# One Wine process runs the whole executable (each start of Wine costs seconds); the
# programs' own checks under Wine run from tests/win32/programs.py.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME win32.tests COMMAND ${PROJECT_SOURCE_DIR}/tests/win32/run-wine $<TARGET_FILE:velundra_win32_tests>
  --gtest_brief=1)
if(VELUNDRA_NO_WINDOW_REASON)
  set(window_kind no-window)
else()
  set(window_kind window)
endif()
add_test(NAME win32.programs COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/win32/programs.py
  $<TARGET_FILE:velundra-cli> $<TARGET_FILE:velundra> ${window_kind})
set_tests_properties(win32.tests win32.programs PROPERTIES TIMEOUT 900)

# The window under Wine, on a stand-in of the WebView2 loader (tests/win32/webview2_standin/):
# a test-only DLL, built into a folder of its own and copied beside a copy of velundra.exe
# in a test folder by the test, never beside the velundra.exe the build ships.
if(NOT VELUNDRA_NO_WINDOW_REASON)
  set(standin_dir ${PROJECT_SOURCE_DIR}/tests/win32/webview2_standin)
  set(standin_bases ${VELUNDRA_GENERATED_DIR}/standin/standin_bases.hpp)
  set(standin_interfaces ICoreWebView2 ICoreWebView2Controller ICoreWebView2Environment ICoreWebView2Settings5
    ICoreWebView2WebResourceResponse ICoreWebView2WebResourceRequest ICoreWebView2WebResourceRequestedEventArgs
    ICoreWebView2NavigationStartingEventArgs ICoreWebView2ContentLoadingEventArgs
    ICoreWebView2WebMessageReceivedEventArgs ICoreWebView2NewWindowRequestedEventArgs
    ICoreWebView2ProcessFailedEventArgs ICoreWebView2_11 ICoreWebView2ContextMenuRequestedEventArgs
    ICoreWebView2ContextMenuTarget ICoreWebView2ContextMenuItemCollection ICoreWebView2ContextMenuItem)
  add_custom_command(
    OUTPUT ${standin_bases}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELUNDRA_GENERATED_DIR}/standin
    COMMAND ${Python3_EXECUTABLE} ${standin_dir}/make_bases.py ${VELUNDRA_WEBVIEW2_INCLUDE}/WebView2.h ${standin_bases}
      ${standin_interfaces}
    DEPENDS ${standin_dir}/make_bases.py ${VELUNDRA_WEBVIEW2_INCLUDE}/WebView2.h
    COMMENT "Writing the WebView2 stand-in's base classes"
    VERBATIM)
  add_library(velundra_webview2_standin SHARED ${standin_dir}/standin.cpp ${standin_bases})
  target_include_directories(velundra_webview2_standin SYSTEM PRIVATE ${VELUNDRA_WEBVIEW2_SHIM}
    ${VELUNDRA_WEBVIEW2_INCLUDE} ${VELUNDRA_SHARED_HEADERS})
  target_include_directories(velundra_webview2_standin PRIVATE ${VELUNDRA_GENERATED_DIR}/standin ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(velundra_webview2_standin PRIVATE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE
    NOMINMAX WIN32_LEAN_AND_MEAN)
  target_link_libraries(velundra_webview2_standin PRIVATE velundra_warnings ole32 shell32 shlwapi user32)
  set_target_properties(velundra_webview2_standin PROPERTIES PREFIX "" OUTPUT_NAME webview2-standin
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview2-standin)
  add_dependencies(velundra_win32_tests velundra_webview2_standin)
  add_test(NAME win32.window COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/win32/window.py
    $<TARGET_FILE:velundra> $<TARGET_FILE:velundra_webview2_standin> ${CMAKE_BINARY_DIR}/window-test
    $<TARGET_FILE:velundra_win32_tests>)
  set_tests_properties(win32.window PROPERTIES TIMEOUT 900)
endif()
