# The desktop shell: the embedded front end, the GTK/WebKit window (src/desktop) and the
# `kestrova` executable. Only src/desktop includes GTK and WebKit headers.

pkg_check_modules(KESTROVA_WEBVIEW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(KESTROVA_GIO REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 gio-unix-2.0)
pkg_check_modules(KESTROVA_BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(KESTROVA_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
find_package(OpenSSL REQUIRED)


# Build tool: front-end folder -> C++ table of Brotli streams, content types and policy hashes.
add_executable(kestrova-embed-assets src/desktop/generator/embed_assets.cpp)
target_link_libraries(kestrova-embed-assets PRIVATE PkgConfig::KESTROVA_BROTLI_ENC OpenSSL::Crypto)

set(KESTROVA_EMBEDDED_SOURCE "${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp")
add_custom_command(
  OUTPUT "${KESTROVA_EMBEDDED_SOURCE}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND kestrova-embed-assets "${KESTROVA_WEB_DIST}" "${KESTROVA_EMBEDDED_SOURCE}"
  DEPENDS kestrova-embed-assets "${KESTROVA_WEB_DIST_STAMP}" kestrova_web_dist
  COMMENT "Embedding the front end from ${KESTROVA_WEB_DIST}"
  VERBATIM)
add_library(kestrova_web_assets STATIC "${KESTROVA_EMBEDDED_SOURCE}")
target_link_libraries(kestrova_web_assets PUBLIC kestrova_core)

# Every file of src/desktop (the generator above is a build tool of its own).
file(GLOB KESTROVA_DESKTOP_SOURCES CONFIGURE_DEPENDS src/desktop/*.cpp)
add_library(kestrova_desktop STATIC ${KESTROVA_DESKTOP_SOURCES})
target_link_libraries(kestrova_desktop PUBLIC kestrova_core kestrova_web_assets PkgConfig::KESTROVA_WEBVIEW
  PkgConfig::KESTROVA_GIO PkgConfig::KESTROVA_BROTLI_DEC)
if(KESTROVA_TESTS)
  # Test builds can drive the window through environment variables (desktop/test_hook.h).
  set_property(SOURCE src/desktop/test_hook.cpp APPEND PROPERTY COMPILE_DEFINITIONS KESTROVA_TEST_HOOKS)
endif()

add_executable(kestrova src/main.cpp)
target_link_libraries(kestrova PRIVATE kestrova_desktop)

if(KESTROVA_TESTS)
  file(GLOB KESTROVA_DESKTOP_TESTS CONFIGURE_DEPENDS tests/desktop/unit/*.cpp)
  add_executable(tests_desktop ${KESTROVA_DESKTOP_TESTS})
  target_link_libraries(tests_desktop PRIVATE kestrova_test_support kestrova_desktop
    OpenSSL::Crypto GTest::gtest_main)
  target_compile_definitions(tests_desktop PRIVATE KESTROVA_WEB_DIST="${KESTROVA_WEB_DIST}"
    KESTROVA_EMBED_ASSETS="$<TARGET_FILE:kestrova-embed-assets>")
  add_dependencies(tests_desktop kestrova-embed-assets)
  gtest_discover_tests(tests_desktop DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

  # The real window under a private Xvfb server.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # The update server that the page's update calls reach in the window tests.
  add_executable(kestrova-test-update-server tests/desktop/helpers/update_server_main.cpp
    tests/update/update_server.cpp tests/update/test_signer.cpp)
  target_link_libraries(kestrova-test-update-server PRIVATE kestrova_test_support)
  foreach(window_case IN ITEMS PageAndBridge PhotoBytes ExitCodes StartUpSignals SingleInstance LocalFiles WindowSize Updates
                        FrontEnd MockCamera AppReady FullFolder EndToEnd EndToEndGingham)
    add_test(NAME desktop_window.${window_case}
      COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tests/desktop/window_test.py"
              --app "$<TARGET_FILE:kestrova>" --update-server "$<TARGET_FILE:kestrova-test-update-server>"
              --web-dist "${KESTROVA_WEB_DIST}" --artifacts "${CMAKE_BINARY_DIR}/test-artifacts" ${window_case})
    set_tests_properties(desktop_window.${window_case} PROPERTIES TIMEOUT 180)
  endforeach()
  # The whole capture path waits for fresh camera frames within fixed limits; beside other
  # window tests on a busy machine the page can miss them, so this case runs alone.
  set_tests_properties(desktop_window.EndToEnd PROPERTIES RUN_SERIAL TRUE)
  # Its test video is painted frame by frame first.
  set_tests_properties(desktop_window.EndToEndGingham PROPERTIES RUN_SERIAL TRUE TIMEOUT 360)
  # Generated receipt scenes as test videos through the whole capture path (photo, reader,
  # classification). Its waits end on the photo folder, with limits for a loaded two-core
  # machine; it runs alone, as the other whole-path cases do.
  add_test(NAME desktop_window.SceneCaptures
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tests/desktop/scene_capture_test.py"
            --app "$<TARGET_FILE:kestrova>" --generator "$<TARGET_FILE:kestrova-receipt-scenes>")
  set_tests_properties(desktop_window.SceneCaptures PROPERTIES RUN_SERIAL TRUE TIMEOUT 2400)
endif()

if(KESTROVA_TESTS)
  # The raw operation that bench/desktop_cold_start.py compares the application's start with.
  add_executable(bench_desktop_webview_baseline bench/desktop/webview_baseline.cpp)
  target_link_libraries(bench_desktop_webview_baseline PRIVATE PkgConfig::KESTROVA_WEBVIEW)
  # The raw operation that bench/desktop_bridge.py compares the page's photo bytes with.
  add_executable(bench_desktop_webview_message_baseline bench/desktop/webview_message_baseline.cpp)
  target_link_libraries(bench_desktop_webview_message_baseline PRIVATE kestrova_core PkgConfig::KESTROVA_WEBVIEW)
endif()
