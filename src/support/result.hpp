/*
 * Carries either a value or an error text back to the caller, who tests ok() before reading one
 * side. The general form keeps both in a variant whose index is the outcome; the void form needs
 * only a flag and the text.
 */
#pragma once
// Failures are values: a Result holds either a value or the user's error text.
#include <string>
#include <utility>
#include <variant>

namespace qv {

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // A default-constructed Result is a failure with empty text, whereas a default Result<void> is a
  // success.
  Result() : v_(Error{}) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Throws std::bad_variant_access on a failed Result, as error() does on a successful one.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const& { return std::get<1>(v_).text; }
  std::string&& error() && { return std::move(std::get<1>(v_).text); }
  // Moves the text out, but the Result still counts as failed.
  Error take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : failed_(true), error_(std::move(e.text)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Empty on success; unlike the general form, it does not throw.
  const std::string& error() const& { return error_; }
  std::string&& error() && { return std::move(error_); }
  Error take_error() { return Error{std::move(error_)}; }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

}  // namespace qv
