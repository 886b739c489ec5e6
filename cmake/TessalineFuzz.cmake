# libFuzzer targets over the readers of outside input (clang only). They build in a folder of
# their own, e.g.:
#   CC=clang CXX=clang++ cmake -S . -B build/fuzz -DTESSALINE_BUILD_FUZZERS=ON
#   cmake --build build/fuzz --target tessaline_fuzz_readers
#   build/fuzz/tessaline_fuzz_readers -max_total_time=600 build/fuzz/fuzz-corpus tests/fuzz/corpus
# (new inputs go to the first folder, so the seeds in the source tree stay as they are).
# With tests on, a short bounded run over the seed inputs is registered with CTest.
option(TESSALINE_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
if(NOT TESSALINE_BUILD_FUZZERS)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TESSALINE_BUILD_FUZZERS needs clang (CXX=clang++)")
endif()
# Every library the target links is instrumented for coverage and checked by the sanitizers.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

function(tessaline_add_fuzzers)
  add_executable(tessaline_fuzz_readers "${CMAKE_SOURCE_DIR}/tests/fuzz/readers_fuzz.cpp")
  target_compile_options(tessaline_fuzz_readers PRIVATE ${TESSALINE_WARNINGS})
  target_link_libraries(tessaline_fuzz_readers PRIVATE tessaline_core)
  target_link_options(tessaline_fuzz_readers PRIVATE -fsanitize=fuzzer)
  if(TESSALINE_BUILD_TESTS)
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz-corpus")
    add_test(NAME fuzz.readers
             COMMAND tessaline_fuzz_readers -runs=20000 -seed=1 -max_len=4096 "${CMAKE_BINARY_DIR}/fuzz-corpus"
                     "${CMAKE_SOURCE_DIR}/tests/fuzz/corpus")
    set_tests_properties(fuzz.readers PROPERTIES TIMEOUT 300)
  endif()
endfunction()
