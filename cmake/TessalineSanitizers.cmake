# A second copy of the base library, the core and the unit tests, built with AddressSanitizer
# and UndefinedBehaviorSanitizer. CTest runs its tests beside the others as asan.*; the first
# report ends the test process with a failure (tests/support/sanitizer_options.cpp).
option(TESSALINE_SANITIZER_TESTS "Also build the unit tests with AddressSanitizer and UBSan and run them" ON)
if(NOT TESSALINE_SANITIZER_TESTS)
  return()
endif()

set(_sanitize -fsanitize=address,undefined)
set(_sanitized_names tessaline_lib ${TESSALINE_LAYER_TARGETS} tessaline_core)

# Makes COPY from ORIGINAL's sources and settings, compiled and linked with the sanitizers; its
# links to our own libraries go to their sanitized copies, so nothing plain is linked in.
function(tessaline_sanitized_copy original copy)
  get_target_property(_type ${original} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    add_library(${copy} INTERFACE)
    get_target_property(_value ${original} INTERFACE_LINK_LIBRARIES)
    foreach(_name IN LISTS _sanitized_names)
      list(TRANSFORM _value REPLACE "^${_name}$" "${_name}_asan")
    endforeach()
    set_property(TARGET ${copy} PROPERTY INTERFACE_LINK_LIBRARIES "${_value}")
    return()
  endif()
  get_target_property(_sources ${original} SOURCES)
  if(_type STREQUAL "EXECUTABLE")
    add_executable(${copy} ${_sources} ${ARGN})
  else()
    add_library(${copy} STATIC ${_sources} ${ARGN})
  endif()
  foreach(_property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
                    INTERFACE_COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(_value ${original} ${_property})
    if(NOT _value)
      continue()
    endif()
    foreach(_name IN LISTS _sanitized_names)
      list(TRANSFORM _value REPLACE "^${_name}$" "${_name}_asan")
      list(TRANSFORM _value REPLACE "^\\$<LINK_ONLY:${_name}>$" "$<LINK_ONLY:${_name}_asan>")
    endforeach()
    set_property(TARGET ${copy} PROPERTY ${_property} "${_value}")
  endforeach()
  # -O1 keeps reports readable and the second build short.
  target_compile_options(${copy} PRIVATE ${_sanitize} -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
  target_link_options(${copy} PUBLIC ${_sanitize})
endfunction()

foreach(_name IN LISTS _sanitized_names)
  tessaline_sanitized_copy(${_name} ${_name}_asan)
endforeach()
tessaline_sanitized_copy(tessaline_unit_tests tessaline_unit_tests_asan
                         "${CMAKE_SOURCE_DIR}/tests/support/sanitizer_options.cpp")
gtest_discover_tests(tessaline_unit_tests_asan
  TEST_PREFIX "asan."
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 ENVIRONMENT "${_test_env}")
