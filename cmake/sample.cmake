# The built-in sample: its JSON pieces and background picture live once, in
# pages/shared/sample/, and are compiled into korvane_core from there.
file(GLOB KORVANE_SAMPLE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/pages/shared/sample/*.json
  ${CMAKE_SOURCE_DIR}/pages/shared/sample/*.webp)
set(KORVANE_SAMPLE_CPP ${CMAKE_BINARY_DIR}/generated/sample_data.cpp)
add_custom_command(
  OUTPUT ${KORVANE_SAMPLE_CPP}
  COMMAND ${CMAKE_COMMAND}
          -DSAMPLE_DIR=${CMAKE_SOURCE_DIR}/pages/shared/sample
          -DAPP_VERSION=${PROJECT_VERSION}
          -DOUTPUT=${KORVANE_SAMPLE_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/generate_sample.cmake
  DEPENDS ${KORVANE_SAMPLE_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/generate_sample.cmake
  COMMENT "Generating the built-in sample"
  VERBATIM)
# Listed among korvane_core's sources.

# For the page tests, which compare the host's sample with theirs.
if(NOT KORVANE_WINDOWS)
  add_executable(korvane_sample_dump ${CMAKE_SOURCE_DIR}/tests/tools/sample_dump.cpp)
  target_link_libraries(korvane_sample_dump PRIVATE korvane_core)
  target_compile_options(korvane_sample_dump PRIVATE ${KORVANE_WARNINGS})
endif()
