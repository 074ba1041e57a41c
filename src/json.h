#pragma once

// The JSON rules every reader of the host shares: one strict parse, one value
// equality and one integer test, so no reader is laxer than another.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace korvane::json {

using Json = nlohmann::json;                // objects keep keys in ascending byte order
using OrderedJson = nlohmann::ordered_json; // for records with a fixed field order

// Deeper input is refused rather than built: nothing we read nests beyond a
// dozen levels, and an unbounded tree is a way to exhaust memory or stack.
inline constexpr std::size_t kMaxDepth = 128;

// Parses exactly one JSON value (whitespace around it allowed, nothing else
// after it, not even a NUL byte). Refuses a
// UTF-8 byte-order mark, a key that repeats within one object and nesting
// deeper than `max_depth` containers. The error is an English description
// for logs and tests; callers answer with their own message.
Result<Json> parse_strict(std::string_view text, std::size_t max_depth = kMaxDepth);

// Equality of JSON values where the types must match: 5 differs from 5.0, a
// string never equals a number, objects compare member by member.
// Integers written with or without a sign compare by value.
bool same_value(const Json& a, const Json& b);

// True only for a parsed or built unsigned integer: a number token written
// without fraction, exponent or minus sign.
bool is_unsigned_integer(const Json& value);

// The member `key` of `object`, or null when `object` is no object or lacks it.
const Json& member(const Json& object, std::string_view key);

// Compact text with no whitespace between tokens; invalid UTF-8 in strings is
// replaced rather than thrown on.
std::string dump_compact(const Json& value);

}  // namespace korvane::json
