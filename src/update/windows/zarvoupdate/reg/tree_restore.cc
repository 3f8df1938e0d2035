// Writing a saved registry tree back.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/jsonparse/jsonparse.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/strings/quote/quote.h"
#include "update/windows/zarvoupdate/reg/tree.h"

namespace reg {
namespace {

namespace registry = platform::registry;
using nlohmann::json;

// The components of a '\'-separated path, empty ones left out.
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (from <= path.size()) {
    auto end = path.find('\\', from);
    if (end == std::string_view::npos) end = path.size();
    if (end > from) parts.push_back(path.substr(from, end - from));
    from = end + 1;
  }
  return parts;
}

// Creates (or opens) <base>\<path> one component at a time; the key itself
// is opened to set values and create subkeys, the ones on the way only to
// create subkeys, and closed as soon as their child is open.
errors::Result<registry::Key> CreatePath(registry::Parent base, std::string_view path) {
  auto fail = [&](const errors::Error& cause) {
    return errors::Fail(cause.Wrap(fmt::format("failed to create key {}", quote::Quote(path))));
  };
  constexpr std::uint32_t kLast = registry::KEY_SET_VALUE | registry::KEY_CREATE_SUB_KEY;
  auto parts = Components(path);
  if (parts.empty()) {
    auto key = registry::Key::OpenKey(base, "", kLast);
    if (!key) return fail(key.error());
    return std::move(*key);
  }
  registry::Key current;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::uint32_t access = i + 1 == parts.size() ? kLast : registry::KEY_CREATE_SUB_KEY;
    registry::Parent parent = i == 0 ? base : registry::Parent(current);
    auto next = registry::Key::CreateKey(parent, parts[i], access);
    if (!next) return fail(next.error());
    current = std::move(next->first);  // closes the key above it
  }
  return current;
}

// The number as REG_QWORD data: read as a double, truncated toward zero.
// Numbers that round to 2^64 (the export's largest values) give the largest
// value; anything else outside 0..2^64 has no unsigned 64-bit form.
errors::Result<std::uint64_t> ToQword(const std::string& name, double number) {
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr double kTwo64 = 18446744073709551616.0;
  double whole = std::trunc(number);
  if (!(whole >= 0.0) || whole > kTwo64) {
    return errors::Failf("number {} of {} is out of range for a 64-bit value", number, quote::Quote(name));
  }
  if (whole == kTwo64) return UINT64_MAX;
  if (whole >= kTwo63) return static_cast<std::uint64_t>(whole - kTwo63) | (std::uint64_t{1} << 63);
  return static_cast<std::uint64_t>(whole);
}

errors::Status WriteMember(registry::Key& key, const std::string& name, const json& member) {
  if (member.is_string()) {
    const auto& text = member.get_ref<const std::string&>();
    if (name == kBinaryMemberName) {
      return key.SetBinaryValue(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    return key.SetStringValue(name, text);
  }
  if (member.is_number()) {
    ZARVO_ASSIGN_OR_RETURN(auto number, ToQword(name, member.get<double>()));
    return key.SetQWordValue(name, number);
  }
  logger::Printf("Unsupported type for key {}: {}", quote::Quote(name),
                 member.is_array() ? "list" : member.type_name());
  return {};
}

errors::Status WriteRegistryBranch(registry::Parent base, std::string_view path, const json& object) {
  ZARVO_ASSIGN_OR_RETURN(auto key, CreatePath(base, path));
  for (const auto& [name, member] : object.items()) {
    if (member.is_object()) {
      std::string child = path.empty() ? name : fmt::format("{}\\{}", path, name);
      if (auto written = WriteRegistryBranch(base, child, member); !written) return written;
      continue;
    }
    if (auto written = WriteMember(key, name, member); !written) return written;
  }
  return {};
}

// Writes the tree that `text` (the content of the file `name`) holds.
errors::Status RestoreText(registry::Parent base, std::string_view path, const std::string& text,
                           std::string_view name) {
  json tree;
  if (auto parsed = jsonparse::Parse(text, tree); !parsed) return parsed;
  if (!tree.is_object()) return errors::Failf("{} holds a JSON {}, not an object", name, tree.type_name());
  return WriteRegistryBranch(base, path, tree);
}

}  // namespace

errors::Status RestoreRegistryTree(registry::Parent base, std::string_view path,
                                   const localpath::LPath& file) {
  ZARVO_ASSIGN_OR_RETURN(auto text, files::ReadFile(file));
  return RestoreText(base, path, text, file.String());
}

errors::Status RestoreRegistryTreeFrom(registry::Parent base, std::string_view path, platform::fs::File& file) {
  ZARVO_ASSIGN_OR_RETURN(auto text, files::ReadAll(file));
  return RestoreText(base, path, text, file.Name());
}

}  // namespace reg
