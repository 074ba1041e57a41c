/*
 * Builds a JSON tree from text under rules tighter than the library's own, and looks up, compares
 * and prints such trees. The library's SAX parser calls a handler token by token; the handler
 * attaches each value to the tree at once and returns false to stop. parse_strict vets the raw
 * bytes first, then turns the handler's recorded problem into the error.
 */
#include "json.h"

#include <vector>

namespace korvane::json {
namespace {

// Builds the tree itself so that a repeated key or excessive depth can stop
// the parse at the token where it happens.
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  StrictBuilder(Json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  std::string problem;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override {
    problem = "binary values are not JSON";
    return false;
  }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    // Keys are reported only inside an open object, so the last stack entry is that object. A key
    // is inserted together with its value, so in {"a":1,"a":2} the second "a" is found here.
    Json& object = *stack_.back();
    if (object.contains(k)) {
      problem = "duplicate key \"" + k + "\"";
      return false;
    }
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    problem = ex.what();
    return false;
  }

 private:
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    // The stack's pointers stay valid although push_back may move an array's elements: only the
    // innermost container grows, and pointers to its own children have been popped by then.
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    // Checked before the container is attached. With max_depth_ 2, "[[1]]" passes at stack sizes 0
    // and 1, while a third "[" finds size 2 and stops the parse.
    if (stack_.size() >= max_depth_) {
      problem = "nesting deeper than " + std::to_string(max_depth_) + " levels";
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  const std::size_t max_depth_;
  std::vector<Json*> stack_;
  std::string pending_key_;
};

bool is_integer(const Json& v) { return v.is_number_integer(); }  // signed or unsigned

}  // namespace

Result<Json> parse_strict(std::string_view text, std::size_t max_depth) {
  // The library's lexer would skip this mark silently, so it has to be looked for here.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("byte-order mark before JSON text");
  }
  // The library's lexer reads a NUL byte as the end of the text and would
  // accept whatever follows it. No JSON text holds a raw NUL (inside strings
  // it must be escaped), so any NUL means the text is not one JSON value.
  if (text.find('\0') != std::string_view::npos) return fail("NUL byte in JSON text");
  Json root;
  StrictBuilder builder(root, max_depth);
  bool complete = false;
  try {
    complete = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                               /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& ex) {
    return fail(ex.what());
  }
  if (!complete) return fail(builder.problem.empty() ? "invalid JSON" : builder.problem);
  return root;
}

bool same_value(const Json& a, const Json& b) {
  if (is_integer(a) && is_integer(b)) {
    if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
    // One carries a sign: equal only when the signed one is non-negative.
    const Json& s = a.is_number_unsigned() ? b : a;
    const Json& u = a.is_number_unsigned() ? a : b;
    // The library's own == casts the unsigned side to signed, which would make
    // 18446744073709551615 equal -1. Here -1 fails at sv >= 0, while a signed 5 still equals an
    // unsigned 5.
    auto sv = s.get<std::int64_t>();
    return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
  }
  // Needed because the library's == would call 5 and 5.0 equal.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // With equal sizes and unique keys, finding each key of a in b is enough; recursion carries
      // the type rule into nested values.
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !same_value(it.value(), *other)) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_value(a[i], b[i])) return false;
      return true;
    }
    default:
      return a == b;
  }
}

bool is_unsigned_integer(const Json& value) { return value.is_number_unsigned(); }

const Json& member(const Json& object, std::string_view key) {
  // Static so that the returned reference outlives the call. A caller cannot tell a stored null
  // from a missing key.
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace korvane::json
