#pragma once

// Operations that can fail carry either their value or one complete,
// user-facing message. There are no error codes: the message is what the
// caller shows or passes on unchanged.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace korvane {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, Error>, "Result<Error> is meaningless");

 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error.message)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }

  // Empty when ok(); the message otherwise.
  const std::string& error() const { return error_; }
  std::string&& take_error() && { return std::move(error_); }

 private:
  std::optional<T> value_;
  std::string error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : failed_(true), error_(std::move(error.message)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const {}

  const std::string& error() const { return error_; }
  std::string&& take_error() && { return std::move(error_); }

 private:
  bool failed_ = false;
  std::string error_;
};

inline Result<void> success() { return {}; }

}  // namespace korvane

// Passes a failure up unchanged and otherwise yields the value, so a function
// reads as its happy path: `auto tree = TRY(parse(text));`.
// Uses a GNU statement expression; both our compilers (g++ and mingw g++) have it.
#define TRY(expr)                                                        \
  ({                                                                     \
    auto&& korvane_try_result_ = (expr);                                 \
    if (!korvane_try_result_.ok())                                       \
      return ::korvane::Error{std::move(korvane_try_result_).take_error()}; \
    std::move(korvane_try_result_).value();                              \
  })
