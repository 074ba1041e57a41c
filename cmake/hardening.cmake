# Builds that check the program while its tests run: KORVANE_SANITIZE
# instruments every target of the build folder (for instance
# "address,undefined" or "thread"), KORVANE_FUZZ builds the libFuzzer targets
# of tests/fuzz with clang, address and undefined-behaviour sanitizers. Both
# belong in build folders of their own; scripts/test.sh and scripts/fuzz.sh
# make them.
set(KORVANE_SANITIZE "" CACHE STRING "Sanitizers for every target, as for -fsanitize= (empty: none)")
option(KORVANE_FUZZ "Build only the core and the fuzz targets of tests/fuzz (clang)" OFF)

if(KORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-19.")
  endif()
  if(NOT KORVANE_SANITIZE)
    set(KORVANE_SANITIZE address,undefined)
  endif()
  # Coverage for the fuzzer in everything; only the targets link its main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(KORVANE_SANITIZE)
  # A finding ends the process, so a test that finds one fails.
  add_compile_options(-fsanitize=${KORVANE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KORVANE_SANITIZE})
endif()
