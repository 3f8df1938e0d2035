/*
 * Turns command-line arguments into typed values written straight into the caller's variables. The
 * definers store a default and record each flag with an untyped pointer and its kind; Parse walks
 * the arguments, looks the name up with Find and passes the text to Set, which converts it by
 * kind. The number and boolean parsers fail with a bare reason, and Parse adds the flag's name and
 * the quoted value. Usage reads the same list, so flags have to be defined before either is
 * called.
 */
#include "update/windows/zarvoupdate/entry/flagset.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "pkg/strings/quote/quote.h"

namespace entry {

// Kept as one shared value so that callers can tell a request for help from a real error with Is:
// ParseOrExit exits with 0 for it and with 2 otherwise.
const errors::Error kErrHelp("flag: help requested");

namespace {

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// Sets the one bit that separates the cases: 'X' gives 'x', while digits and small letters stay as
// they are. Other characters may change ('_' does), so the result is only good for comparing with
// letters.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores only between digits (a base prefix counts as a digit).
bool UnderscoresOk(std::string_view s) {
  // The kind of the last character: '^' at the start, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // An underscore needs a digit or the prefix right before it, so "_1" and "1__0" fail while
      // "0x_1f" passes.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The magnitude of an unsigned number with a base prefix, or the reason it
// is none.
errors::Result<std::uint64_t> ParseMagnitude(std::string_view s) {
  // A lone sign ends here, since ParseInt has already cut it off.
  if (s.empty()) return errors::Fail(errors::Error(std::string(kParseError)));
  // Keeps the prefix that s is about to lose; UnderscoresOk needs it to know hex digits and to
  // accept "0x_1f".
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // At least one character must follow the prefix. A bare "0x" falls to the octal branch, where
    // 'x' counts as digit 33 and is a parse error.
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A plain "0" leaves nothing for the loop and gives 0; "010" gives 8, and "08" fails because
      // 8 is no octal digit.
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The smallest n whose product with base no longer fits in 64 bits. For base 10 it is
  // 1844674407370955162, and ten times that exceeds 18446744073709551615.
  const std::uint64_t cutoff = kMax / base + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (const char c : s) {
    unsigned digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return errors::Fail(errors::Error(std::string(kParseError)));
    }
    if (digit >= base) return errors::Fail(errors::Error(std::string(kParseError)));
    if (n >= cutoff) return errors::Fail(errors::Error(std::string(kRangeError)));
    n *= base;
    const std::uint64_t next = n + digit;
    // The product fits but the added digit can still wrap: 18446744073709551610 + 6 becomes 0,
    // which is less than n.
    if (next < n) return errors::Fail(errors::Error(std::string(kRangeError)));
    n = next;
  }
  if (underscores && !UnderscoresOk(whole)) return errors::Fail(errors::Error(std::string(kParseError)));
  return n;
}

}  // namespace

errors::Result<std::int64_t> ParseInt(std::string_view text) {
  if (text.empty()) return errors::Fail(errors::Error(std::string(kParseError)));
  std::string_view digits = text;
  const bool negative = digits[0] == '-';
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  auto magnitude = ParseMagnitude(digits);
  if (!magnitude) return errors::Fail(magnitude.error());
  // The negative side reaches one further: a magnitude of 2^63 is valid after '-' and out of range
  // without it.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (!negative && *magnitude >= kLimit) return errors::Fail(errors::Error(std::string(kRangeError)));
  if (negative && *magnitude > kLimit) return errors::Fail(errors::Error(std::string(kRangeError)));
  // Negates in unsigned arithmetic, because 2^63 has no positive int64 to negate. For 12, ~12 + 1
  // is 2^64 - 12, which converts to -12.
  if (negative) return static_cast<std::int64_t>(~*magnitude + 1);
  return static_cast<std::int64_t>(*magnitude);
}

errors::Result<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return errors::Fail(errors::Error(std::string(kParseError)));
}

void FlagSet::Bool(std::string name, bool* target, bool value, std::string usage) {
  *target = value;
  flags_.push_back({std::move(name), Kind::Bool, target, std::move(usage), value ? "true" : "false"});
}

void FlagSet::String(std::string name, std::string* target, std::string value, std::string usage) {
  *target = value;
  // The target received its copy on the line before, so the default can be moved from here.
  flags_.push_back({std::move(name), Kind::String, target, std::move(usage), std::move(value)});
}

void FlagSet::Int(std::string name, std::int64_t* target, std::int64_t value, std::string usage) {
  *target = value;
  flags_.push_back({std::move(name), Kind::Int, target, std::move(usage), std::to_string(value)});
}

// The first definition of a name wins. The pointer goes into flags_, so it holds only until
// another flag is defined.
const FlagSet::Flag* FlagSet::Find(std::string_view name) const {
  for (const auto& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

errors::Status FlagSet::Set(const Flag& flag, std::string_view value) {
  switch (flag.kind) {
    case Kind::Bool: {
      // The cast relies on each definer pairing its kind with a pointer of the matching type.
      ZARVO_ASSIGN_OR_RETURN(*static_cast<bool*>(flag.target), ParseBool(value));
      return {};
    }
    case Kind::String:
      *static_cast<std::string*>(flag.target) = std::string(value);
      return {};
    case Kind::Int: {
      ZARVO_ASSIGN_OR_RETURN(*static_cast<std::int64_t*>(flag.target), ParseInt(value));
      return {};
    }
  }
  return {};
}

errors::Result<std::vector<std::string>> FlagSet::Parse(std::span<const std::string> args) {
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // An empty argument or a single "-" is no flag either; it stops the parsing and stays in the
    // returned rest.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags
        ++next;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return errors::Failf("bad flag syntax: {}", arg);
    }
    // Moves past the flag before its value is sought, so next already points at the argument that
    // may be the value.
    ++next;
    std::optional<std::string_view> value;
    // Only the first '=' splits, so "--s=x=y" sets s to "x=y".
    if (auto equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const Flag* flag = Find(name);
    if (flag == nullptr) {
      // Checked only after the lookup fails, so a program can define its own help flag.
      if (name == "help" || name == "h") return errors::Fail(kErrHelp);
      return errors::Failf("flag provided but not defined: -{}", name);
    }
    // A boolean never takes the next argument: "-b false" sets b to true, and "false" ends the
    // flags.
    if (flag->kind == Kind::Bool) {
      if (!value) value = "true";
      if (auto set = Set(*flag, *value); !set) {
        return errors::Failf("invalid boolean value {} for -{}: {}", quote::Quote(*value), name, set.error());
      }
      continue;
    }
    // The next argument is taken even if it begins with a dash, so "-s -b" stores "-b". "-s="
    // already has a value, the empty one, and takes nothing.
    if (!value && next < args.size()) value = args[next++];
    if (!value) return errors::Failf("flag needs an argument: -{}", name);
    if (auto set = Set(*flag, *value); !set) {
      return errors::Failf("invalid value {} for flag -{}: {}", quote::Quote(*value), name, set.error());
    }
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
}

std::string FlagSet::Usage(std::string_view program) const {
  std::vector<const Flag*> sorted;
  for (const auto& flag : flags_) sorted.push_back(&flag);
  // Sorts pointers, leaving flags_ in the order of definition that Find goes by.
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const Flag* flag : sorted) {
    std::string entry = "  -" + flag->name;
    if (flag->kind == Kind::Int) entry += " int";
    if (flag->kind == Kind::String) entry += " string";
    // Four characters are the indent, the dash and a one-letter name, as in "  -x"; a type word or
    // longer name moves the help to its own line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (const char c : flag->usage) {
      entry += c;
      if (c == '\n') entry += "    \t";
    }
    const bool zero = (flag->kind == Kind::Bool && flag->default_text == "false") ||
                      (flag->kind == Kind::Int && flag->default_text == "0") ||
                      (flag->kind == Kind::String && flag->default_text.empty());
    if (!zero) {
      entry += flag->kind == Kind::String ? fmt::format(" (default {})", quote::Quote(flag->default_text))
                                          : fmt::format(" (default {})", flag->default_text);
    }
    out += entry + "\n";
  }
  return out;
}

}  // namespace entry
