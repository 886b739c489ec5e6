# The rules client trusts only root certificates built into the program: Debian's Mozilla
# certificate folder as it is when the program is configured, not the machine's merged store.
set(TESSALINE_CA_DIR "/usr/share/ca-certificates/mozilla" CACHE PATH "Folder of the root certificates built in")
file(GLOB _roots CONFIGURE_DEPENDS "${TESSALINE_CA_DIR}/*.crt")
list(SORT _roots)
if(NOT _roots)
  message(FATAL_ERROR "no root certificates in ${TESSALINE_CA_DIR} (install ca-certificates)")
endif()
# One string literal per certificate keeps each under the length every compiler must take.
set(_inc "// Generated from ${TESSALINE_CA_DIR} at configure time.\n")
foreach(_r IN LISTS _roots)
  file(READ "${_r}" _pem)
  string(STRIP "${_pem}" _pem)
  string(APPEND _inc "R\"TESSALINE_PEM(${_pem}\n)TESSALINE_PEM\",\n")
endforeach()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/root_certificates.inc" CONTENT "${_inc}" @ONLY)
list(LENGTH _roots TESSALINE_ROOT_COUNT)
