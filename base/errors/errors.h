// Errors as values.
//
// An Error is an immutable chain of messages: wrapping adds a context in front
// ("Open: The system cannot find the file specified."), and the cause stays
// reachable. Errors made once and kept in a variable act as sentinels: `Is`
// finds them anywhere in a chain, however often they were wrapped. An error
// may carry a Win32 error code (2 not found, 5 access denied, 32 sharing
// violation, ...), which `Code` finds anywhere in the chain.
//
// Broken preconditions are not errors but `Panic`s (an exception), raised with
// `Panicf` and caught only where the program recovers them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace errors {

class Error {
 public:
  // A new error with this text and no cause; each one made is a distinct
  // identity for `Is`.
  explicit Error(std::string message);

  // A new error carrying a Win32 error code, with this text.
  [[nodiscard]] static Error WithCode(std::uint32_t code, std::string message);

  // A new error that records the call stack of its creation.
  [[nodiscard]] static Error WithStack(std::string message);

  // The recorded call stack, one frame a line ("" when none was recorded);
  // the innermost recorded stack of the chain.
  [[nodiscard]] std::string StackTrace() const;

  // This error with `context` in front: "context: <this message>".
  [[nodiscard]] Error Wrap(std::string_view context) const;

  // A new error whose whole text is `message`, keeping this error reachable as
  // its cause (for texts that place the cause elsewhere than at the end).
  [[nodiscard]] Error WrapAs(std::string message) const;

  // The full text, causes included.
  [[nodiscard]] const std::string& Message() const;

  // True when `target` is this error or any error in its chain of causes.
  [[nodiscard]] bool Is(const Error& target) const;

  // The first Win32 error code found along the chain, outermost first.
  [[nodiscard]] std::optional<std::uint32_t> Code() const;

  // The wrapped error, or nullptr for an error without a cause.
  [[nodiscard]] const Error* Cause() const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node);
  std::shared_ptr<const Node> node_;
};

// An error formatted as by fmt::format.
template <typename... Args>
[[nodiscard]] Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for returning an error from a function that returns a Result.
[[nodiscard]] inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}
template <typename... Args>
[[nodiscard]] std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Errorf(format, std::forward<Args>(args)...));
}

// Propagation, for functions that return a Status or a Result.
//
// ZARVO_RETURN_IF_ERROR(expr); evaluates `expr` (a Status or a Result<T>)
// once; when it failed, returns its error unchanged (no context added, so
// `Is` and `Code` see the same chain) from the enclosing function.
//
// ZARVO_ASSIGN_OR_RETURN(lhs, expr); evaluates `expr` (a Result<T>) once;
// when it failed, returns its error unchanged; else assigns the value to
// `lhs`, a new variable (`auto value`) or an existing one.
//
// The error and the value are moved out of a temporary result, copied out of
// a named one. ZARVO_ASSIGN_OR_RETURN expands to several statements: it cannot
// be the unbraced body of an if or a loop, two of them cannot share a line, and
// `lhs` cannot hold a comma outside parentheses (no structured bindings).
#define ZARVO_RETURN_IF_ERROR(...)                                                           \
  do {                                                                                       \
    if (auto&& zarvo_status_ = (__VA_ARGS__); !zarvo_status_) {                              \
      return ::errors::Fail(std::forward<decltype(zarvo_status_)>(zarvo_status_).error());   \
    }                                                                                        \
  } while (false)

#define ZARVO_ASSIGN_OR_RETURN(lhs, ...) \
  ZARVO_ERRORS_ASSIGN_OR_RETURN_(ZARVO_ERRORS_CONCAT_(zarvo_result_, __LINE__), lhs, (__VA_ARGS__))

#define ZARVO_ERRORS_ASSIGN_OR_RETURN_(result, lhs, expr)                                    \
  auto&& result = expr;                                                                      \
  if (!result) return ::errors::Fail(std::forward<decltype(result)>(result).error());        \
  lhs = *std::forward<decltype(result)>(result)

#define ZARVO_ERRORS_CONCAT_(a, b) ZARVO_ERRORS_CONCAT_INNER_(a, b)
#define ZARVO_ERRORS_CONCAT_INNER_(a, b) a##b

// The one exception type: an unrecoverable error (a broken precondition).
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

template <typename... Args>
[[noreturn]] void Panicf(fmt::format_string<Args...> format, Args&&... args) {
  throw Panic(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace errors

template <>
struct fmt::formatter<errors::Error> : fmt::formatter<std::string_view> {
  auto format(const errors::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
