// The logging interface handed to code that reports its progress as lines
// (the shell-extension registration uses it), and its implementation over the
// process log.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace trace {

// The values in their default text form, separated by blanks.
template <typename... Args>
[[nodiscard]] std::string JoinValues(const Args&... args) {
  std::string out;
  ((out += (out.empty() ? "" : " ") + fmt::format("{}", args)), ...);
  return out;
}

class Tracer {
 public:
  virtual ~Tracer() = default;

  template <typename... Args>
  void Errorf(fmt::format_string<Args...> format, Args&&... args) {
    ErrorLine(fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Errorln(const Args&... args) {
    ErrorLine(JoinValues(args...));
  }
  template <typename... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) {
    PrintLine(fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Println(const Args&... args) {
    PrintLine(JoinValues(args...));
  }

  // One formatted line of an error call, or of a print call. Never fail.
  virtual void ErrorLine(std::string_view line) = 0;
  virtual void PrintLine(std::string_view line) = 0;
};

// Writes every call as one line to the process log; error calls carry no
// marker of their own.
class LogTracer final : public Tracer {
 public:
  void ErrorLine(std::string_view line) override;
  void PrintLine(std::string_view line) override;
};

}  // namespace trace
