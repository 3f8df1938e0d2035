// The process-wide logger. Every module logs through it; the program's entry
// decides once where the lines go (a rotating file, or standard error).
//
// A line is written whole: the prefix, the message, and a line break added
// when the message does not end in one.
#pragma once

#include <functional>
#include <memory>
#include <vector>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace logger {

// Where formatted lines go; receives the whole line, prefix and line break included.
using Sink = std::function<void(std::string_view line)>;

// Replaces the sink and the prefix function of the process logger. The default
// sink writes to standard error; the default prefix is the date and time
// "2006/01/02 15:04:05.000000 ".
void SetSink(Sink sink);
void SetPrefix(std::function<std::string()> prefix);

// Logs one message.
void Print(std::string_view message);

template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Print(fmt::format(format, std::forward<Args>(args)...));
}

// The default prefix: local date and time with microseconds and a blank
// ("2006/01/02 15:04:05.000000 "), or to the second ("2006/01/02 15:04:05 ")
// once SetTimeToTheSecond(true) was called.
[[nodiscard]] std::string DateTimePrefix();
// Chooses the resolution of DateTimePrefix for the whole process.
void SetTimeToTheSecond(bool seconds);

// Collects the lines logged while it lives (for tests); restores the previous
// sink when destroyed.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // The messages logged so far, without prefix and line break, one per entry.
  [[nodiscard]] std::vector<std::string> Lines() const;
  // True when some line contains `text`.
  [[nodiscard]] bool Contains(std::string_view text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  Sink previous_;
  std::function<std::string()> previous_prefix_;
};

}  // namespace logger
