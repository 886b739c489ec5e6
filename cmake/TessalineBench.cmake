file(GLOB _bench_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/*.cpp")
# libsoup builds the bridge benchmark's scheme responses.
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
find_package(OpenSSL REQUIRED)
# The loopback fixture site of the GUI tests (and the server under it) serves the benchmarks' pages too.
set(_bench_fixtures
  "${CMAKE_SOURCE_DIR}/tests/gui/loopback_site.cpp"
  "${CMAKE_SOURCE_DIR}/tests/gui/composer_files.cpp"
  "${CMAKE_SOURCE_DIR}/tests/unit/fakes/loopback_http_server.cpp"
  "${CMAKE_SOURCE_DIR}/tests/unit/fakes/test_certificates.cpp"
  "${CMAKE_SOURCE_DIR}/tests/unit/fakes/minisign_tool.cpp")
foreach(_b IN LISTS _bench_sources)
  get_filename_component(_name "${_b}" NAME_WE)
  add_executable("bench_${_name}" "${_b}" ${_bench_fixtures})
  target_link_libraries("bench_${_name}" PRIVATE PkgConfig::SOUP OpenSSL::SSL)
  target_compile_options("bench_${_name}" PRIVATE ${TESSALINE_WARNINGS})
  target_include_directories("bench_${_name}" PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}")
  target_link_libraries("bench_${_name}" PRIVATE tessaline_platform_gtk)
  target_compile_definitions("bench_${_name}" PRIVATE TESSALINE_APP_BINARY="$<TARGET_FILE:tessaline>"
    TESSALINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endforeach()
