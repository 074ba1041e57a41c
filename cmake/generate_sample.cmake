# Script mode: turns the sample's source files (pages/shared/sample/) into the
# C++ source that the host's sample builder reads. The pages read the same
# files through their own build step, so both copies come from one source.
#
#   cmake -DSAMPLE_DIR=<dir> -DAPP_VERSION=<x.y.z> -DOUTPUT=<file.cpp> -P generate_sample.cmake
#
# The picture's record must match the picture file: the build stops when its
# byte length, data URL length, size or signature disagree.

foreach(var SAMPLE_DIR APP_VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "generate_sample.cmake: ${var} is not set")
  endif()
endforeach()

function(read_json_file out path)
  file(READ "${path}" text)
  string(JSON type ERROR_VARIABLE problem TYPE "${text}")
  if(problem OR NOT type STREQUAL "OBJECT")
    message(FATAL_ERROR "${path}: not a JSON object (${problem})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(member out json key)
  string(JSON value ERROR_VARIABLE problem GET "${json}" ${key})
  if(problem)
    message(FATAL_ERROR "sample background record: ${problem}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Standard, padded base64 (RFC 4648) of a hex string.
function(hex_to_base64 out hex)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_length)
  math(EXPR whole "${hex_length} / 6 * 6")
  math(EXPR rest "${hex_length} - ${whole}")
  string(SUBSTRING "${hex}" 0 ${whole} body)
  string(SUBSTRING "${hex}" ${whole} ${rest} tail)
  string(REGEX MATCHALL "......" groups "${body}")
  if(rest EQUAL 2)
    list(APPEND groups "${tail}0000")
  elseif(rest EQUAL 4)
    list(APPEND groups "${tail}00")
  endif()
  set(text "")
  foreach(group IN LISTS groups)
    math(EXPR v "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${v} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 symbol)
      string(APPEND text "${symbol}")
    endforeach()
  endforeach()
  if(rest EQUAL 2)
    string(REGEX REPLACE "..$" "==" text "${text}")
  elseif(rest EQUAL 4)
    string(REGEX REPLACE ".$" "=" text "${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Little-endian unsigned number from `count` bytes at `offset` of a hex string.
function(hex_le out hex offset count)
  set(value 0)
  math(EXPR last "${offset} + ${count} - 1")
  foreach(i RANGE ${last} ${offset} -1)
    math(EXPR at "${i} * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR value "${value} * 256 + 0x${byte}")
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

read_json_file(template_text "${SAMPLE_DIR}/template.json")
read_json_file(english_copy_text "${SAMPLE_DIR}/english-copy.json")
read_json_file(record "${SAMPLE_DIR}/background.json")

member(id "${record}" id)
member(mime "${record}" mime)
member(width "${record}" width)
member(height "${record}" height)
member(byte_length "${record}" byteLength)
member(data_url_length "${record}" dataUrlLength)
member(picture "${record}" picture)
# Written into JSON text below without escaping, so keep them plain.
if(NOT id MATCHES "^[A-Za-z0-9._-]+$" OR NOT mime STREQUAL "image/webp")
  message(FATAL_ERROR "sample background record: id must be plain and mime image/webp")
endif()

set(picture_path "${SAMPLE_DIR}/${picture}")
file(SIZE "${picture_path}" actual_size)
if(NOT actual_size EQUAL byte_length)
  message(FATAL_ERROR "${picture_path} has ${actual_size} bytes; background.json records ${byte_length}")
endif()
file(READ "${picture_path}" hex HEX)

# A simple lossy WebP: RIFF, WEBP, one "VP8 " chunk whose key frame header
# holds the 14-bit width and height at bytes 26 and 28.
string(SUBSTRING "${hex}" 0 8 riff)
string(SUBSTRING "${hex}" 16 16 form)
if(NOT riff STREQUAL "52494646" OR NOT form STREQUAL "5745425056503820")
  message(FATAL_ERROR "${picture_path} is not a simple lossy WebP")
endif()
hex_le(frame_width "${hex}" 26 2)
hex_le(frame_height "${hex}" 28 2)
math(EXPR frame_width "${frame_width} & 16383")
math(EXPR frame_height "${frame_height} & 16383")
if(NOT frame_width EQUAL width OR NOT frame_height EQUAL height)
  message(FATAL_ERROR "${picture_path} is ${frame_width}x${frame_height}; background.json records ${width}x${height}")
endif()

hex_to_base64(body "${hex}")
set(data_url "data:${mime};base64,${body}")
string(LENGTH "${data_url}" actual_url_length)
if(NOT actual_url_length EQUAL data_url_length)
  message(FATAL_ERROR "the data URL of ${picture_path} has ${actual_url_length} characters; background.json records ${data_url_length}")
endif()

set(background_text "{\"id\":\"${id}\",\"mime\":\"${mime}\",\"width\":${width},\"height\":${height},\"byteLength\":${byte_length},\"dataUrl\":\"${data_url}\"}")

set(delimiter "korvane")
foreach(text IN ITEMS "${template_text}" "${english_copy_text}")
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "a sample JSON file contains the raw-string delimiter )${delimiter}\"")
  endif()
endforeach()

file(CONFIGURE OUTPUT "${OUTPUT}" @ONLY NEWLINE_STYLE UNIX CONTENT [==[
// Generated by cmake/generate_sample.cmake from pages/shared/sample/; do not edit.
#include "sample_data.h"

namespace korvane::defaults::sample_data {

const std::string_view app_version = "@APP_VERSION@";

const std::string_view template_text = R"@delimiter@(@template_text@)@delimiter@";

const std::string_view english_copy_text = R"@delimiter@(@english_copy_text@)@delimiter@";

const std::string_view background_text = R"@delimiter@(@background_text@)@delimiter@";

}  // namespace korvane::defaults::sample_data
]==])
