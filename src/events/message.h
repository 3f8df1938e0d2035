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
  std::string Function;
  std::string File;
  std::int64_t Line = 0;

  // "<File>:<Line> (<Function>)".
  [[nodiscard]] std::string String() const;
  bool operator==(const StackFrame&) const = default;
};

struct Message {
  std::string Prefix;
  std::string Version;
  std::string Gitsha;
  std::string Name;
  std::string Platform;
  std::string Executable;
  std::vector<StackFrame> Stack;  // innermost first
  std::vector<std::string> Tags;
  std::int64_t Count = 0;
  std::string Duration;
  std::string Error;

  // The JSON record: keys are the field names in this order, indented by one
  // blank per level, no trailing line break; Stack, Tags, Count, Duration and
  // Error are left out when empty.
  [[nodiscard]] std::string ToJson() const;
  // Reads such a record. Fails with the JSON reader's error.
  [[nodiscard]] static errors::Result<Message> FromJson(std::string_view json);
  // The text form: the indented JSON.
  [[nodiscard]] std::string String() const { return ToJson(); }

  [[nodiscard]] bool HasCount() const { return Count > 0; }
  [[nodiscard]] bool HasDuration() const { return !Duration.empty(); }
  [[nodiscard]] bool HasError() const { return !Error.empty(); }
  [[nodiscard]] bool HasStack() const { return !Stack.empty(); }
  // `Duration` read back as a time span; 0 when it does not parse.
  [[nodiscard]] std::chrono::nanoseconds ToDuration() const;
  // "no stack trace" for an empty stack, else for every frame: Function, a
  // line break, three blanks, File, ':', Line and two line breaks.
  [[nodiscard]] std::string StackAsString() const;
  // The lower-case hexadecimal SHA-1 of `StackAsString`.
  [[nodiscard]] std::string StackSha() const;
};

}  // namespace events
