file(GLOB _bench_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/*.cpp")
# The loopback fixture site of the GUI tests serves the benchmarks' pages too.
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
foreach(_b IN LISTS _bench_sources)
  get_filename_component(_name "${_b}" NAME_WE)
  add_executable("bench_${_name}" "${_b}" "${CMAKE_SOURCE_DIR}/tests/gui/loopback_site.cpp"
    "${CMAKE_SOURCE_DIR}/tests/gui/composer_files.cpp")
  target_link_libraries("bench_${_name}" PRIVATE PkgConfig::SOUP)
  target_compile_options("bench_${_name}" PRIVATE ${TESSALINE_WARNINGS})
  target_include_directories("bench_${_name}" PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}")
  target_link_libraries("bench_${_name}" PRIVATE tessaline_platform_gtk)
  target_compile_definitions("bench_${_name}" PRIVATE TESSALINE_APP_BINARY="$<TARGET_FILE:tessaline>"
    TESSALINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endforeach()
