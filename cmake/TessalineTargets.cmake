# tessaline_core: everything but the GTK layer. Its include paths carry no GTK or WebKit, so a
# stray GTK include in the core fails to compile.
set(_core_dirs lib commands columns injection rules adblock posts media update platform)
set(_core_sources "")
foreach(_d IN LISTS _core_dirs)
  file(GLOB _s CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${_d}/*.cpp")
  list(APPEND _core_sources ${_s})
endforeach()

add_library(tessaline_core STATIC ${_core_sources} "${TESSALINE_GRESOURCE_C}")
add_library(tessaline::core ALIAS tessaline_core)
target_include_directories(tessaline_core PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
target_compile_options(tessaline_core PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TESSALINE_WARNINGS}>)
target_link_libraries(tessaline_core PUBLIC
  nlohmann_json::nlohmann_json fmt::fmt PkgConfig::GLIB PkgConfig::SODIUM CURL::libcurl Threads::Threads)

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
if(CLANG_FORMAT)
  file(GLOB_RECURSE _fmt_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/*.cpp" "${CMAKE_SOURCE_DIR}/src/*.hpp"
       "${CMAKE_SOURCE_DIR}/tests/*.cpp" "${CMAKE_SOURCE_DIR}/tests/*.hpp")
  add_custom_target(format COMMAND "${CLANG_FORMAT}" -i ${_fmt_files} WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}")
endif()
find_program(CLANG_TIDY clang-tidy)
if(CLANG_TIDY)
  add_custom_target(tidy COMMAND "${CLANG_TIDY}" -p "${CMAKE_BINARY_DIR}" ${_core_sources} ${_gtk_sources}
                    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}")
endif()
