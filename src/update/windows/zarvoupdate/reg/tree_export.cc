// Exporting a registry tree and saving it to a file.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "pkg/logger/logger.h"
#include "pkg/strings/quote/quote.h"
#include "pkg/path/files/files.h"
#include "update/windows/zarvoupdate/reg/tree.h"

namespace reg {
namespace {

namespace registry = platform::registry;
using nlohmann::json;

// The bytes as UTF-8 text: every byte that starts no valid UTF-8 sequence
// becomes one U+FFFD.
std::string BytesAsText(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    utf8proc_int32_t code_point = 0;
    auto length = utf8proc_iterate(bytes.data() + at, static_cast<utf8proc_ssize_t>(bytes.size() - at),
                                   &code_point);
    if (length <= 0) {
      text += kReplacement;
      ++at;
      continue;
    }
    text.append(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
  }
  return text;
}

// Adds the value `name` of `key` to `tree` by its type; logs and skips the
// types the file has no member for.
errors::Status ExportValue(const registry::Key& key, const std::string& name, json& tree) {
  auto value = key.GetValue(name);
  if (!value) return errors::Fail(value.error().Wrap(fmt::format("GetValue (size) for {}", name)));
  switch (value->type) {
    case registry::SZ:
    case registry::EXPAND_SZ:
    case registry::MULTI_SZ:                    // read as text: fails, as meant
    case registry::RESOURCE_REQUIREMENTS_LIST: {
      ZARVO_ASSIGN_OR_RETURN(tree[name], key.GetStringValue(name));
      return {};
    }
    case registry::BINARY: {
      ZARVO_ASSIGN_OR_RETURN(auto bytes, key.GetBinaryValue(name));
      tree[name] = BytesAsText(bytes);
      return {};
    }
    case registry::DWORD:
    case registry::QWORD:
    case registry::DWORD_BIG_ENDIAN: {          // read as a number: fails, as meant
      ZARVO_ASSIGN_OR_RETURN(tree[name], key.GetIntegerValue(name));
      return {};
    }
    default:
      logger::Printf("Unknown name: {} val: {}", quote::Quote(name), value->type);
      return {};
  }
}

}  // namespace

errors::Result<json> ExportRegistryTree(registry::Parent root, std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto key, registry::Key::OpenKey(root, path, registry::KEY_READ));
  ZARVO_ASSIGN_OR_RETURN(auto values, key.ReadValueNames());

  json tree = json::object();
  for (const auto& name : values) {
    ZARVO_RETURN_IF_ERROR(ExportValue(key, name, tree));
  }
  ZARVO_ASSIGN_OR_RETURN(auto subkeys, key.ReadSubKeyNames());
  for (const auto& name : subkeys) {
    auto subtree = ExportRegistryTree(key, name);
    if (!subtree) return subtree;
    tree[name] = std::move(*subtree);  // replaces a value of the same name
  }
  return tree;
}

errors::Status SaveRegistryTreeFor(registry::Parent root, std::string_view path,
                                   const localpath::LPath& file) {
  ZARVO_ASSIGN_OR_RETURN(auto tree, ExportRegistryTree(root, path));
  // Names and texts are valid UTF-8 already; replacing keeps a stray byte
  // from the store from aborting the save.
  std::string text = tree.dump(-1, ' ', false, json::error_handler_t::replace);
  return files::WriteFile(file, text, 0777);
}

}  // namespace reg
