// Error values that stages return instead of throwing: a message with its
// chain of causes, and the value-or-error that every stage returns. The
// report printed for them is console/report.h's.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tollmark {

// A failure: the program's own message or a lower-level failure's text, with
// the chain of underlying causes, direct cause first.
struct Error {
  explicit Error(std::string message, std::vector<std::string> causes = {});

  std::string message;
  std::vector<std::string> causes;
  // Symbolized stack at the point of creation; empty unless backtraces are on.
  std::string backtrace;
};

// What errors created from now on capture as their backtrace; null (the
// start) captures none. The program sets it once, from its settings.
using BacktraceCapture = std::string (*)();
void set_backtrace_capture(BacktraceCapture capture);

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  Error& error() { return std::get<1>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an error; success costs no Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  // User-provided, so that `return {};` does not zero the whole Error slot.
  Result() {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  Error& error() { return *error_; }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace tollmark
