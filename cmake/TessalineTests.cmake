find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED)
include(GoogleTest)

set(_test_env "TZ=UTC" "LANG=C.UTF-8" "LC_ALL=C.UTF-8" "TESSALINE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# Unit tests: no display, fakes for every platform interface.
file(GLOB _unit_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/unit/*.cpp" "${CMAKE_SOURCE_DIR}/tests/unit/fakes/*.cpp")
add_executable(tessaline_unit_tests ${_unit_sources})
target_compile_options(tessaline_unit_tests PRIVATE ${TESSALINE_WARNINGS})
target_include_directories(tessaline_unit_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests")
# OpenSSL serves the loopback https fixtures (the fixture sites of the GUI tests too); the program
# itself reaches TLS only through libcurl.
target_link_libraries(tessaline_unit_tests PRIVATE tessaline_core OpenSSL::SSL GTest::gtest GTest::gmock GTest::gtest_main)
gtest_discover_tests(tessaline_unit_tests
  TEST_PREFIX "unit."
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 ENVIRONMENT "${_test_env}")

# The same unit tests under AddressSanitizer and UBSan.
include(TessalineSanitizers)

# GUI tests: the real WebKitGTK engine under Xvfb, each test process in PID and mount namespaces
# of its own with its own display, D-Bus session and home folder (tests/support/with-display).
file(GLOB _gui_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/gui/*.cpp")
# The rules server fixtures serve the GUI tests too.
set(_gui_shared_fakes
  "${CMAKE_SOURCE_DIR}/tests/unit/fakes/loopback_http_server.cpp"
  "${CMAKE_SOURCE_DIR}/tests/unit/fakes/minisign_tool.cpp"
  "${CMAKE_SOURCE_DIR}/tests/unit/fakes/test_certificates.cpp"
  "${CMAKE_SOURCE_DIR}/tests/unit/fakes/release_fixture.cpp"
  "${CMAKE_SOURCE_DIR}/tests/unit/fakes/rules_fixture.cpp")
# A test build of the program: its release settings come from its command line (see the file).
add_executable(tessaline_test_build "${CMAKE_SOURCE_DIR}/tests/gui/programs/test_build_main.cpp")
target_compile_options(tessaline_test_build PRIVATE ${TESSALINE_WARNINGS})
target_link_libraries(tessaline_test_build PRIVATE tessaline_platform_gtk)
if(_gui_sources)
  add_executable(tessaline_gui_tests ${_gui_sources} ${_gui_shared_fakes})
  target_compile_options(tessaline_gui_tests PRIVATE ${TESSALINE_WARNINGS})
  target_include_directories(tessaline_gui_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  # Xlib closes the program's window as a window manager would.
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  target_link_libraries(tessaline_gui_tests PRIVATE tessaline_platform_gtk PkgConfig::X11 OpenSSL::SSL
                        GTest::gtest GTest::gmock)
  target_compile_definitions(tessaline_gui_tests PRIVATE
    TESSALINE_APP_BINARY="$<TARGET_FILE:tessaline>"
    TESSALINE_TEST_BUILD_BINARY="$<TARGET_FILE:tessaline_test_build>"
    TESSALINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    # Screenshots the program tests take, to look at after a run; never in the source tree.
    TESSALINE_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/test-artifacts")
  add_dependencies(tessaline_gui_tests tessaline tessaline_test_build)
  set_target_properties(tessaline_gui_tests PROPERTIES
    CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/tests/support/with-display")
  # WebKit's compile of the full filter lists is half a minute of work on an idle core and
  # minutes on a machine busy with other work; its limit is there to catch a hang. Twenty-one
  # columns added and removed through the real program take minutes too.
  set(_gui_long "AdblockEngine.*:RemovedColumnsProgram.*")
  set(_gui_filters "-${_gui_long}" "${_gui_long}")
  set(_gui_limits 180 600)
  foreach(_filter _limit IN ZIP_LISTS _gui_filters _gui_limits)
    gtest_discover_tests(tessaline_gui_tests
      TEST_PREFIX "gui."
      TEST_FILTER "${_filter}"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      # Each test runs a display and several WebKit processes: count it as two slots of -j.
      PROPERTIES TIMEOUT ${_limit} PROCESSORS 2 ENVIRONMENT "${_test_env}")
  endforeach()
endif()

# Page script tests: node's test runner driving Debian's chromium through playwright-core, each
# file in a session of its own like the GUI tests, so no browser outlives its test.
find_program(NODE_EXECUTABLE node)
file(GLOB _web_tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/web/*.test.mjs")
if(NODE_EXECUTABLE)
  foreach(_t IN LISTS _web_tests)
    get_filename_component(_name "${_t}" NAME_WE)
    add_test(NAME "web.${_name}"
             COMMAND "${CMAKE_SOURCE_DIR}/tests/support/with-display" "${NODE_EXECUTABLE}" --test --test-reporter=spec "${_t}"
             WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/web")
    set_tests_properties("web.${_name}" PROPERTIES TIMEOUT 300 PROCESSORS 2
                          ENVIRONMENT "${_test_env};TESSALINE_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endif()

# Threads have owners: a detached thread could outlive what it uses.
add_test(NAME source.no_detached_threads
         COMMAND sh -c "! grep -rnE '\\.detach\\(\\)' src"
         WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}")

# Each subsystem includes only those before it (cmake/TessalineLayers.cmake).
add_test(NAME source.layer_order
         COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}" -P "${CMAKE_SOURCE_DIR}/cmake/TessalineLayerCheck.cmake")

# The window and its views wait for the page in the page's own colour.
add_test(NAME source.page_background
         COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}" -P "${CMAKE_SOURCE_DIR}/cmake/TessalinePageBackgroundCheck.cmake")

# Desktop integration files, validated when the tools are present.
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  add_test(NAME data.desktop_file COMMAND "${DESKTOP_FILE_VALIDATE}" "${CMAKE_SOURCE_DIR}/data/com.hadrow.tessaline.desktop")
endif()
find_program(APPSTREAMCLI appstreamcli)
if(APPSTREAMCLI)
  add_test(NAME data.metainfo COMMAND "${APPSTREAMCLI}" validate --no-net --explain "${CMAKE_SOURCE_DIR}/data/com.hadrow.tessaline.metainfo.xml")
endif()
