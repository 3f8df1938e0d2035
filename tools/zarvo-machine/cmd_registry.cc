// zarvo-machine reg: shows and changes the registry of a machine, acting as
// SYSTEM (a person administering the machine).
//
//   reg DIR get KEYPATH [NAME]   one value, or every value of the key
//   reg DIR set KEYPATH NAME TYPE VALUE...
//   reg DIR delete KEYPATH [NAME]   one value, or the key with everything below it
//   reg DIR list KEYPATH         the subkeys
//
// KEYPATH starts with its hive: HKLM\Software\Kestrune, HKU\S-1-5-21-..\Software,
// HKCU (SYSTEM's own hive), HKCR; the long names HKEY_LOCAL_MACHINE, ... work too.
// TYPE is sz, expand_sz, dword, qword, multi_sz (one VALUE per string) or
// binary (VALUE in hex). The verb may also come before DIR.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/wintext/wintext.h"
#include "commands.h"
#include "platform/env.h"
#include "platform/identity.h"
#include "platform/registry.h"
#include "simcontrol/identity.h"
#include "simcontrol/machine.h"

namespace zarvo_machine {
namespace {

namespace reg = platform::registry;

// Printed whole after each usage message, whichever verb was wrong, so a change to a verb's
// arguments needs its line here and its check in Set or Reg changed together.
constexpr std::string_view kRegUsage =
    "usage: zarvo-machine reg DIR get KEYPATH [NAME]\n"
    "       zarvo-machine reg DIR set KEYPATH NAME sz|expand_sz|dword|qword|multi_sz|binary VALUE...\n"
    "       zarvo-machine reg DIR delete KEYPATH [NAME]\n"
    "       zarvo-machine reg DIR list KEYPATH\n";

// Goes to stderr with kExitUsage, which keeps a badly formed command apart from a registry
// operation that failed (kExitFailure in RegFailure). Callers return its result directly.
int RegUsage(std::string_view message) {
  fmt::print(stderr, "zarvo-machine: {}\n{}", message, kRegUsage);
  return kExitUsage;
}

// `what` is the verb with the key path as typed, built once in Reg, so the message names the key
// that was asked for.
int RegFailure(std::string_view what, const errors::Error& error) {
  fmt::print(stderr, "zarvo-machine: reg {}: {}\n", what, error.Message());
  if (error.Code() == reg::kErrorRegistryIoFailed) {
    // The store's own account of the failure, for the person at the keyboard.
    const errors::Error* inner = &error;
    while (inner->Cause() != nullptr) inner = inner->Cause();
    fmt::print(stderr, "zarvo-machine: {}\n", inner->Message());
  }
  return kExitFailure;
}

// A key path split at its first backslash: `path` is what follows the hive name and is empty when
// the text names a hive alone. It owns its string, so it doesn't depend on the argument text.
struct KeyPath {
  reg::Root root;
  std::string path;
};

// Splits off the hive and matches the whole name, letter case aside: "hklm\Software\Kestrune"
// gives HKLM and "Software\Kestrune", while "HKLMX\Software" gives nullopt.
std::optional<KeyPath> ParseKeyPath(std::string_view text) {
  auto cut = text.find('\\');
  // Without a backslash `cut` is npos, and substr(0, npos) takes the whole text as the hive.
  std::string_view hive = text.substr(0, cut);
  std::string rest = cut == std::string_view::npos ? "" : std::string(text.substr(cut + 1));
  const std::array<std::pair<std::array<std::string_view, 2>, reg::Root>, 4> hives = {{
      {{"HKLM", "HKEY_LOCAL_MACHINE"}, reg::HKLM},
      {{"HKU", "HKEY_USERS"}, reg::HKU},
      {{"HKCU", "HKEY_CURRENT_USER"}, reg::HKCU},
      {{"HKCR", "HKEY_CLASSES_ROOT"}, reg::HKCR},
  }};
  for (const auto& [names, root] : hives) {
    if (wintext::EqualFold(hive, names[0]) || wintext::EqualFold(hive, names[1])) return KeyPath{root, rest};
  }
  return std::nullopt;
}

std::string TypeName(std::uint32_t type) {
  // The index is the registry type number, so the order must not change: 4 gives REG_DWORD and 11
  // gives REG_QWORD. Numbers past the table keep their value in the name, as 12 gives "REG_12".
  static constexpr std::array<std::string_view, 12> kNames = {
      "REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD", "REG_DWORD_BIG_ENDIAN",
      "REG_LINK", "REG_MULTI_SZ", "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR",
      "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD"};
  return type < kNames.size() ? std::string(kNames[type]) : fmt::format("REG_{}", type);
}

std::string Hex(const std::vector<std::uint8_t>& data) {
  std::string out;
  for (auto b : data) out += fmt::format("{:02x}", b);
  return out;
}

// The value as text; multi-strings one per line (`separator` between them).
errors::Result<std::string> Show(const reg::Key& key, std::string_view name, std::string_view separator) {
  // Read first only to learn the type, which decides the typed getter used below.
  ZARVO_ASSIGN_OR_RETURN(auto value, key.GetValue(name));
  switch (value.type) {
    case reg::SZ:
    case reg::EXPAND_SZ:
      return key.GetStringValue(name);
    case reg::DWORD:
    case reg::QWORD: {
      // Both integer widths print in decimal, so a value set as 0x10 is shown as 16.
      ZARVO_ASSIGN_OR_RETURN(auto n, key.GetIntegerValue(name));
      return fmt::format("{}", n);
    }
    case reg::MULTI_SZ: {
      ZARVO_ASSIGN_OR_RETURN(auto list, key.GetStringsValue(name));
      return fmt::format("{}", fmt::join(list, separator));
    }
    default:
      // Types without a text form here, REG_BINARY and REG_NONE among them, are shown as their raw
      // bytes, two hex digits each.
      return Hex(value.data);
  }
}

// Reads an unsigned number in decimal, or in hex after 0x. T sets the range: for uint32_t,
// 4294967295 is accepted and 4294967296 is out of range, giving nullopt. A sign is refused too.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  T n{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, base);
  // from_chars stops at the first character it can't use, so the end must be checked or "12ab"
  // would pass as 12.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
  // Two digits make a byte, so an odd length can't be split. Empty text passes and gives no bytes.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t byte{};
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    // Both digits must be consumed: for "0x" the parse stops after the 0 and the text is refused,
    // so no prefix is accepted here, unlike in ParseNumber.
    if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
    out.push_back(byte);
  }
  return out;
}

int Get(const KeyPath& at, std::span<const std::string_view> rest, std::string_view what) {
  auto key = reg::Key::OpenKey(at.root, at.path, reg::KEY_READ);
  if (!key) return RegFailure(what, key.error());
  // Reg has already refused more than one NAME. An empty NAME still counts as one and asks for the
  // default value.
  if (rest.size() == 1) {
    auto text = Show(*key, rest[0], "\n");
    if (!text) return RegFailure(what, text.error());
    fmt::print("{}\n", *text);
    return kExitOk;
  }
  auto names = key->ReadValueNames();
  if (!names) return RegFailure(what, names.error());
  for (const auto& name : *names) {
    auto value = key->GetValue(name);
    // The separator is the two characters \0, not a line break, so a multi-string stays on one
    // line of the listing.
    auto text = Show(*key, name, "\\0");
    // A failed read ends the listing, though lines already printed remain. The value's own error
    // comes first.
    if (!value || !text) return RegFailure(what, value ? text.error() : value.error());
    fmt::print("{}\t{}\t{}\n", name.empty() ? "(Default)" : name, TypeName(value->type), *text);
  }
  return kExitOk;
}

int Set(const KeyPath& at, std::span<const std::string_view> rest, std::string_view what) {
  if (rest.size() < 3) return RegUsage("set takes KEYPATH NAME TYPE VALUE...");
  std::string name(rest[0]);
  std::string_view type = rest[1];
  auto values = rest.subspan(2);
  // Only multi_sz takes several strings; a text with spaces must therefore arrive as one quoted
  // argument for the other types.
  if (type != "multi_sz" && values.size() != 1) return RegUsage("set takes one VALUE for this type");
  auto created = reg::Key::CreateKey(at.root, at.path, reg::KEY_ALL_ACCESS);
  if (!created) return RegFailure(what, created.error());
  // A reference into `created`, which must live as long as the key is used.
  reg::Key& key = created->first;
  errors::Status done;
  if (type == "sz") {
    done = key.SetStringValue(name, values[0]);
  } else if (type == "expand_sz") {
    done = key.SetExpandStringValue(name, values[0]);
  } else if (type == "dword") {
    auto n = ParseNumber<std::uint32_t>(values[0]);
    if (!n) return RegUsage(fmt::format("\"{}\" is not a 32-bit number", values[0]));
    done = key.SetDWordValue(name, *n);
  } else if (type == "qword") {
    auto n = ParseNumber<std::uint64_t>(values[0]);
    if (!n) return RegUsage(fmt::format("\"{}\" is not a 64-bit number", values[0]));
    done = key.SetQWordValue(name, *n);
  } else if (type == "multi_sz") {
    done = key.SetStringsValue(name, std::vector<std::string>(values.begin(), values.end()));
  } else if (type == "binary") {
    auto bytes = ParseHex(values[0]);
    if (!bytes) return RegUsage(fmt::format("\"{}\" is not hex bytes", values[0]));
    done = key.SetBinaryValue(name, *bytes);
  } else {
    return RegUsage(fmt::format("unknown type \"{}\"", type));
  }
  if (!done) return RegFailure(what, done.error());
  return kExitOk;
}

int Delete(const KeyPath& at, std::span<const std::string_view> rest, std::string_view what) {
  // Without a NAME the key goes with everything below it, so no handle is opened first; with one,
  // only that value is deleted.
  if (rest.empty()) {
    if (auto done = reg::DeleteTree(at.root, at.path); !done) return RegFailure(what, done.error());
    return kExitOk;
  }
  auto key = reg::Key::OpenKey(at.root, at.path, reg::KEY_SET_VALUE);
  if (!key) return RegFailure(what, key.error());
  if (auto done = key->DeleteValue(rest[0]); !done) return RegFailure(what, done.error());
  return kExitOk;
}

int List(const KeyPath& at, std::string_view what) {
  auto key = reg::Key::OpenKey(at.root, at.path, reg::KEY_ENUMERATE_SUB_KEYS);
  if (!key) return RegFailure(what, key.error());
  auto names = key->ReadSubKeyNames();
  if (!names) return RegFailure(what, names.error());
  for (const auto& name : *names) fmt::print("{}\n", name);
  return kExitOk;
}

bool IsVerb(std::string_view s) { return s == "get" || s == "set" || s == "delete" || s == "list"; }

}  // namespace

int Reg(std::span<const std::string_view> args) {
  if (args.size() < 3) return RegUsage("reg takes DIR, a verb and KEYPATH");
  std::string_view dir = args[0], verb = args[1];
  // Accepts the verb before DIR. When both words are verbs the documented order wins, so "reg get
  // set ..." works on a directory named "get". KEYPATH is third either way.
  if (IsVerb(args[0]) && !IsVerb(args[1])) std::swap(dir, verb);
  if (!IsVerb(verb)) return RegUsage(fmt::format("unknown reg verb \"{}\"", verb));
  auto at = ParseKeyPath(args[2]);
  if (!at) return RegUsage(fmt::format("\"{}\" does not start with HKLM, HKU, HKCU or HKCR", args[2]));
  auto rest = args.subspan(3);
  std::string what = fmt::format("{} {}", verb, args[2]);

  // Act as SYSTEM on that machine.
  std::error_code ec;
  auto root = std::filesystem::absolute(std::filesystem::path(dir), ec);
  // The registry calls aren't given DIR; the machine and the SYSTEM identity reach them through
  // the process environment, so these must be set before a verb runs. If the path can't be made
  // absolute, DIR is used as typed.
  platform::Setenv(platform::machine::kMachineEnv, (ec ? std::filesystem::path(dir) : root).string());
  platform::Setenv(platform::kIdentitySidEnv, platform::machine::kSystemSid);
  platform::Setenv(platform::kIdentityElevatedEnv, "1");
  platform::Setenv(platform::kIdentitySessionEnv, "0");

  if (verb == "get") {
    if (rest.size() > 1) return RegUsage("get takes KEYPATH [NAME]");
    return Get(*at, rest, what);
  }
  if (verb == "set") return Set(*at, rest, what);
  if (verb == "delete") {
    if (rest.size() > 1) return RegUsage("delete takes KEYPATH [NAME]");
    return Delete(*at, rest, what);
  }
  if (!rest.empty()) return RegUsage("list takes KEYPATH");
  return List(*at, what);
}

}  // namespace zarvo_machine
