// The remote event record: what one step of the updater reports to the
// remote event server, and the helpers the event server reads it with.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace events {

// One frame of a call stack.
struct StackFrame {
  std::string function;
  std::string file;
  std::int64_t line = 0;

  // "<File>:<Line> (<Function>)".
  [[nodiscard]] std::string String() const;
  bool operator==(const StackFrame&) const = default;
};

struct Message {
  std::string prefix;
  std::string version;
  std::string gitsha;
  std::string name;
  std::string platform;
  std::string executable;
  std::vector<StackFrame> stack;  // innermost first
  std::vector<std::string> tags;
  std::int64_t count = 0;
  std::string duration;
  std::string error;

  // The JSON record: keys are the field names in this order, indented by one
  // blank per level, no trailing line break; Stack, Tags, Count, Duration and
  // Error are left out when empty.
  [[nodiscard]] std::string ToJson() const;
  // Reads such a record. Fails with the JSON reader's error.
  [[nodiscard]] static errors::Result<Message> FromJson(std::string_view json);
  // The text form: the indented JSON.
  [[nodiscard]] std::string String() const { return ToJson(); }

  [[nodiscard]] bool HasCount() const { return count > 0; }
  [[nodiscard]] bool HasDuration() const { return !duration.empty(); }
  [[nodiscard]] bool HasError() const { return !error.empty(); }
  [[nodiscard]] bool HasStack() const { return !stack.empty(); }
  // `Duration` read back as a time span; 0 when it does not parse.
  [[nodiscard]] std::chrono::nanoseconds ToDuration() const;
  // "no stack trace" for an empty stack, else for every frame: Function, a
  // line break, three blanks, File, ':', Line and two line breaks.
  [[nodiscard]] std::string StackAsString() const;
  // The lower-case hexadecimal SHA-1 of `StackAsString`.
  [[nodiscard]] std::string StackSha() const;
};

}  // namespace events
