set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

option(TESSALINE_BUILD_TESTS "Build the test suites" OFF)
option(TESSALINE_BUILD_BENCH "Build the benchmark programs" OFF)

# Deployment values: the rules server and the release feed with their minisign public keys
# (base64 of the public-key file). They are settings of the build, never secrets.
set(TESSALINE_RULES_URL "" CACHE STRING "Rules server base address (https, ending in /rules/)")
set(TESSALINE_RULES_PUBKEY "" CACHE STRING "Rules server minisign public key (base64 of the key file)")
set(TESSALINE_UPDATER_ENDPOINT "" CACHE STRING "Release manifest address (latest.json)")
set(TESSALINE_UPDATER_PUBKEY "" CACHE STRING "Release minisign public key (base64 of the key file)")
set(TESSALINE_RELEASES_URL "" CACHE STRING "Page of the latest published release (https), opened by \"Download manually\"")
# A manifest on a code-hosting service's latest-release download path gives the release page.
if(NOT TESSALINE_RELEASES_URL AND TESSALINE_UPDATER_ENDPOINT MATCHES "^(https://.+/releases/latest)/download/[^/]+$")
  set(TESSALINE_RELEASES_URL "${CMAKE_MATCH_1}")
endif()
# Releases travel over https only.
foreach(_setting TESSALINE_UPDATER_ENDPOINT TESSALINE_RELEASES_URL)
  if(${_setting} AND NOT ${_setting} MATCHES "^https://")
    message(FATAL_ERROR "${_setting} must be an https address")
  endif()
endforeach()

set(TESSALINE_WARNINGS -Wall -Wextra -Wpedantic)
# CI builds with warnings as errors (.ci/run asks ./dev test for it); a developer's build only warns.
option(TESSALINE_WERROR "Treat compiler warnings as errors" OFF)
if(TESSALINE_WERROR)
  list(APPEND TESSALINE_WARNINGS -Werror)
endif()
