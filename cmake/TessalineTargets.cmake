# tessaline_lib: the base library. It sees only its own folder (through a link under the build
# folder) and the generated headers, so an include of a subsystem header fails to compile.
set(_lib_root "${CMAKE_BINARY_DIR}/lib-root")
file(MAKE_DIRECTORY "${_lib_root}")
file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/lib" "${_lib_root}/lib" SYMBOLIC)
file(GLOB _lib_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/lib/*.cpp")
add_library(tessaline_lib STATIC ${_lib_sources} "${TESSALINE_GRESOURCE_C}")
add_library(tessaline::lib ALIAS tessaline_lib)
target_include_directories(tessaline_lib PUBLIC "${_lib_root}" "${CMAKE_BINARY_DIR}/generated")
target_compile_options(tessaline_lib PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TESSALINE_WARNINGS}>)
target_link_libraries(tessaline_lib PUBLIC
  nlohmann_json::nlohmann_json fmt::fmt PkgConfig::GLIB PkgConfig::SODIUM CURL::libcurl Threads::Threads)

# One library per subsystem, in the order of cmake/TessalineLayers.cmake: each links only the one
# before it (and so all those), and sees only their folders and its own, through links under the
# build folder, so an include of a later subsystem's header fails to compile. Their include paths
# carry no GTK or WebKit, so a stray GTK include fails as well.
include(TessalineLayers)
set(_core_sources "")
set(_seen lib)
set(_below tessaline_lib)
set(TESSALINE_LAYER_TARGETS "")
foreach(_layer IN LISTS TESSALINE_LAYERS)
  if(_layer STREQUAL "lib")
    continue()
  endif()
  list(APPEND _seen ${_layer})
  set(_root "${CMAKE_BINARY_DIR}/layer-roots/${_layer}")
  file(MAKE_DIRECTORY "${_root}")
  foreach(_dir IN LISTS _seen)
    if(NOT EXISTS "${_root}/${_dir}")
      file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${_dir}" "${_root}/${_dir}" SYMBOLIC)
    endif()
  endforeach()
  file(GLOB _s CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${_layer}/*.cpp")
  list(APPEND _core_sources ${_s})
  set(_target tessaline_${_layer})
  add_library(${_target} STATIC ${_s})
  target_include_directories(${_target} PUBLIC "${_root}")
  target_compile_options(${_target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TESSALINE_WARNINGS}>)
  target_link_libraries(${_target} PUBLIC ${_below})
  list(APPEND TESSALINE_LAYER_TARGETS ${_target})
  set(_below ${_target})
endforeach()

# tessaline_core: everything but the GTK layer, for the tests and the GTK layer.
add_library(tessaline_core INTERFACE)
add_library(tessaline::core ALIAS tessaline_core)
target_link_libraries(tessaline_core INTERFACE ${_below})

# The GTK3 + WebKitGTK layer: the only code that sees GTK and WebKit headers.
file(GLOB _gtk_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/platform/gtk/*.cpp")
add_library(tessaline_platform_gtk STATIC ${_gtk_sources})
add_library(tessaline::platform_gtk ALIAS tessaline_platform_gtk)
target_compile_options(tessaline_platform_gtk PRIVATE ${TESSALINE_WARNINGS})
target_link_libraries(tessaline_platform_gtk PUBLIC tessaline_core PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::NOTIFY)

add_executable(tessaline "${CMAKE_SOURCE_DIR}/src/main.cpp")
target_compile_options(tessaline PRIVATE ${TESSALINE_WARNINGS})
target_link_libraries(tessaline PRIVATE tessaline_platform_gtk)

find_program(CLANG_FORMAT clang-format)
find_program(GIT_CLANG_FORMAT git-clang-format)
# Formats the lines changed since the last commit: the hand-aligned tables of the tree stay as they
# are, and a clean tree is left untouched.
if(CLANG_FORMAT AND GIT_CLANG_FORMAT)
  add_custom_target(format COMMAND "${GIT_CLANG_FORMAT}" --binary "${CLANG_FORMAT}" --extensions cpp,hpp -f HEAD
                    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}")
endif()
find_program(CLANG_TIDY clang-tidy)
if(CLANG_TIDY)
  add_custom_target(tidy COMMAND "${CLANG_TIDY}" -p "${CMAKE_BINARY_DIR}" ${_lib_sources} ${_core_sources} ${_gtk_sources}
                    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}")
endif()
