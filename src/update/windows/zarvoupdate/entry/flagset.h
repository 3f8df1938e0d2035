// A command-line flag set with the usual rules of the updater's family of
// programs: a flag is its name after one or two dashes; a text or number flag
// takes its value after '=' or as the next argument; a boolean flag is set by
// its name alone or by "name=<boolean>"; parsing stops before the first
// argument that is not a flag ("-" included) and after "--". The same flag
// given twice keeps the last value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace entry {

// The error Parse returns for -h, -help, --h or --help when no flag of that
// name is defined: "flag: help requested".
extern const errors::Error kErrHelp;

class FlagSet {
 public:
  // Each definer stores the default in *target now and the parsed value
  // later; the target must outlive the set. `usage` is the help text.
  void Bool(std::string name, bool* target, bool value, std::string usage = {});
  void String(std::string name, std::string* target, std::string value, std::string usage = {});
  void Int(std::string name, std::int64_t* target, std::int64_t value, std::string usage = {});

  // Parses `args` (without the program) into the targets. Returns the
  // arguments left after the flags. Fails with kErrHelp, or with
  // "flag provided but not defined: -<name>", "bad flag syntax: <arg>",
  // "flag needs an argument: -<name>", "invalid boolean value <value
  // quoted> for -<name>: parse error", "invalid value <value quoted> for
  // flag -<name>: parse error" or "...: value out of range". Targets set
  // before the failing argument keep their new values.
  [[nodiscard]] errors::Result<std::vector<std::string>> Parse(std::span<const std::string> args);

  // "Usage of <program>:" and one entry per flag, sorted by name: "  -<name>"
  // with " int" or " string" for those types, then a tab and the help text
  // (after a line break and four blanks when the name part is longer than
  // two characters), then "(default ...)" for a default other than the zero
  // value. Never fails.
  [[nodiscard]] std::string Usage(std::string_view program) const;

 private:
  enum class Kind { Bool, String, Int };
  struct Flag {
    std::string name;
    Kind kind;
    void* target;
    std::string usage;
    std::string default_text;
  };
  [[nodiscard]] const Flag* Find(std::string_view name) const;
  // Sets the flag from text; fails with the bare reason ("parse error",
  // "value out of range").
  [[nodiscard]] static errors::Status Set(const Flag& flag, std::string_view value);

  std::vector<Flag> flags_;
};

// The number a text gives under the rules of a flag of type int: an optional
// sign, then decimal digits, or "0x"/"0X" hexadecimal, "0b"/"0B" binary,
// "0o"/"0O" or a leading "0" octal, with '_' allowed between digits. Fails
// with "parse error" or "value out of range" (beyond 64 bits).
[[nodiscard]] errors::Result<std::int64_t> ParseInt(std::string_view text);

// True for 1, t, T, TRUE, true, True; false for 0, f, F, FALSE, false, False;
// anything else fails with "parse error".
[[nodiscard]] errors::Result<bool> ParseBool(std::string_view text);

}  // namespace entry
