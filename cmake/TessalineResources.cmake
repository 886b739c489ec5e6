# Embeds the shell page and the built-in rules bundle with GResource. The file list is made at
# configure time, so a new file under frontend/, injections/ or adblock/ needs no CMake edit.
set(_res_root "${CMAKE_SOURCE_DIR}")
file(GLOB_RECURSE _frontend_files CONFIGURE_DEPENDS RELATIVE "${_res_root}"
  "${_res_root}/frontend/*.html" "${_res_root}/frontend/*.css" "${_res_root}/frontend/*.js")
file(GLOB _bundle_files CONFIGURE_DEPENDS RELATIVE "${_res_root}"
  "${_res_root}/injections/*.js" "${_res_root}/injections/*.css" "${_res_root}/adblock/*.txt")

set(_xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n")
string(APPEND _xml "  <gresource prefix=\"/com/hadrow/tessaline\">\n")
set(TESSALINE_RESOURCE_FILES "")
foreach(_f IN LISTS _frontend_files _bundle_files)
  if(_f MATCHES "\\.txt$")
    string(APPEND _xml "    <file compressed=\"true\">${_f}</file>\n")
  else()
    string(APPEND _xml "    <file>${_f}</file>\n")
  endif()
  list(APPEND TESSALINE_RESOURCE_FILES "${_res_root}/${_f}")
endforeach()
string(APPEND _xml "  </gresource>\n</gresources>\n")
set(TESSALINE_GRESOURCE_XML "${CMAKE_BINARY_DIR}/generated/tessaline.gresource.xml")
file(CONFIGURE OUTPUT "${TESSALINE_GRESOURCE_XML}" CONTENT "${_xml}")

set(TESSALINE_GRESOURCE_C "${CMAKE_BINARY_DIR}/generated/tessaline_resources.c")
add_custom_command(
  OUTPUT "${TESSALINE_GRESOURCE_C}"
  COMMAND "${GLIB_COMPILE_RESOURCES}" --target=${TESSALINE_GRESOURCE_C} --sourcedir=${_res_root}
          --generate-source --c-name tessaline "${TESSALINE_GRESOURCE_XML}"
  DEPENDS "${TESSALINE_GRESOURCE_XML}" ${TESSALINE_RESOURCE_FILES}
  COMMENT "Embedding the shell page and the rules bundle"
  VERBATIM)

configure_file("${CMAKE_SOURCE_DIR}/src/lib/build_config.hpp.in"
               "${CMAKE_BINARY_DIR}/generated/build_config.hpp" @ONLY)
