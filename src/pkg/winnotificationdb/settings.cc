// The per-application notification settings below HKCU: reading an
// application's record and deleting the keys of the client's executables.
#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "pkg/path/localpath/localpath.h"
#include "pkg/winnotificationdb/internal.h"
#include "pkg/winnotificationdb/winnotificationdb.h"
#include "platform/win32_error.h"

namespace winnotificationdb {
namespace {

namespace registry = platform::registry;

// Reads one value with `read`; a missing value gives nullopt.
template <typename Read>
auto ReadOptional(std::string_view key_name, std::string_view name, Read read)
    -> errors::Result<std::optional<typename decltype(read(name))::value_type>> {
  // `read` must return a result whose value_type becomes the optional's type, so the same code
  // serves integers and texts. Errors other than "file not found" are wrapped with the value's and
  // the key's name.
  auto value = read(name);
  if (value) return *value;
  if (value.error().Code() == platform::kErrorFileNotFound) return std::nullopt;
  return errors::Fail(value.error().Wrap(fmt::format("read value \"{}\" of {}", name, key_name)));
}

// "1" or "true" in any letter case.
bool TextIsTrue(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "1" || lower == "true";
}

std::string VersionOf(std::string_view key_name) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const auto end = key_name.find('/', from);
    // For the last part `end` is npos; the length is then larger than what is left, and substr
    // cuts it to the rest of the name.
    parts.push_back(key_name.substr(from, end - from));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  return parts.size() >= 3 ? std::string(parts[parts.size() - 2]) : std::string();
}

// Compares the whole last element, so "Zarvocloud.exe.old" and "Zarvocloud.exe/Helper" do not
// match.
bool IsClientExecutable(std::string_view key_name) {
  auto path = localpath::NewFromPublicString(key_name);
  if (!path) return false;
  return std::ranges::find(kExecutableNames, path->Base()) != kExecutableNames.end();
}

}  // namespace

errors::Result<Settings> ReadSettings(const registry::Key& key, std::string key_name) {
  Settings settings;
  // The version has to be taken before the next line moves `key_name` away.
  settings.version = VersionOf(key_name);
  settings.key_name = std::move(key_name);
  auto integer = [&key](std::string_view name) { return key.GetIntegerValue(name); };
  // Reads settings.key_name for its error text, so the name must be stored before the first call.
  // `field` is written only when the value exists, which leaves the default otherwise.
  auto flag = [&](std::string_view name, bool& field) -> errors::Status {
    ZARVO_ASSIGN_OR_RETURN(auto value, ReadOptional(settings.key_name, name, integer));
    if (value) field = *value != 0;
    return {};
  };
  ZARVO_RETURN_IF_ERROR(flag("AllowContentAboveLock", settings.allow_content_above_lock));
  ZARVO_RETURN_IF_ERROR(flag("Enabled", settings.enabled));
  ZARVO_RETURN_IF_ERROR(flag("ShowInActionCenter", settings.show_in_action_center));
  ZARVO_RETURN_IF_ERROR(flag("ShowBanner", settings.show_banner));
  ZARVO_ASSIGN_OR_RETURN(auto rank, ReadOptional(settings.key_name, "Rank", integer));
  if (rank) settings.rank = *rank;
  ZARVO_ASSIGN_OR_RETURN(auto sound, ReadOptional(settings.key_name, "PlaySound",
                                                  [&key](std::string_view name) { return key.GetStringValue(name); }));
  if (sound) settings.play_sound = TextIsTrue(*sound);
  return settings;
}

namespace internal {

errors::Status PurgeSettings() {
  // Collects every matching key before the first deletion, so a key that fails to open or read
  // leaves all of them in place. It also keeps the listing apart from the changes to the listed
  // keys.
  std::vector<Settings> found;
  {
    auto settings = registry::Key::OpenKey(registry::HKCU, kSettingsKey, registry::KEY_ENUMERATE_SUB_KEYS);
    if (!settings && settings.error().Code() == platform::kErrorFileNotFound) return {};
    if (!settings) return errors::Fail(settings.error().Wrap("open notification settings"));
    auto names = settings->ReadSubKeyNames();
    if (!names) return errors::Fail(names.error().Wrap("list notification settings"));
    for (auto& name : *names) {
      if (!IsClientExecutable(name)) continue;
      // The name is resolved relative to the open settings key, whereas the deletion below builds
      // the full path from HKCU.
      auto app = registry::Key::OpenKey(*settings, name, registry::KEY_ALL_ACCESS);
      if (!app) return errors::Fail(app.error().Wrap(fmt::format("open notification settings of {}", name)));
      // `name` is moved only after its last use in an error text; from here on the record's
      // key_name is what identifies the key to delete.
      ZARVO_ASSIGN_OR_RETURN(auto record, ReadSettings(*app, std::move(name)));
      found.push_back(std::move(record));
    }
  }
  for (const auto& record : found) {
    if (auto deleted = registry::DeleteKey(registry::HKCU, fmt::format("{}\\{}", kSettingsKey, record.key_name));
        !deleted) {
      return errors::Fail(deleted.error().Wrap(fmt::format("delete notification settings of {}", record.key_name)));
    }
  }
  return {};
}

}  // namespace internal
}  // namespace winnotificationdb
