// Judging a folder a user named as one of his own, for runs of other accounts.
#include "pkg/file/userfolder/userfolder.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "pkg/strings/quote/quote.h"
#include "pkg/winsid/winsid.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/win32_error.h"

namespace userfolder {

const errors::Error kErrNotUsersOwn("not a folder of the user's own");

namespace {

namespace fs = platform::fs;
namespace registry = platform::registry;

constexpr const char* kProfileListKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// A refusal: `text` as the whole message, kErrNotUsersOwn as its cause.
errors::Error Refusal(std::string text) { return kErrNotUsersOwn.WrapAs(std::move(text)); }

// `text` with every %NAME% whose variable is set replaced by its value.
std::string Expand(std::string_view text) {
  std::string expanded;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto open = text.find('%', at);
    const auto close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    expanded.append(text.substr(at, open - at));
    const auto name = text.substr(open + 1, close - open - 1);
    const auto value = name.empty() ? std::nullopt : platform::Getenv(name);
    expanded.append(value ? std::string_view(*value) : text.substr(open, close - open + 1));
    at = close + 1;
  }
  expanded.append(text.substr(std::min(at, text.size())));
  return expanded;
}

bool IsDriveName(std::string_view name) {
  return name.size() == 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

// Why `name` is no plain name of a folder, or nullopt.
std::optional<std::string> NotPlain(std::string_view name) {
  if (name.empty()) return "an empty name";
  if (name == "." || name == "..") return fmt::format("the name {}", name);
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("\\:<>\"|?*").find(c) != std::string_view::npos) {
      return fmt::format("the name {}", quote::Quote(name));
    }
  }
  return std::nullopt;
}

// The names of a drive path after its drive, or why it is none.
errors::Result<std::vector<std::string>> DriveNames(const localpath::LPath& path) {
  std::vector<std::string> names = path.Components();
  if (names.empty() || !IsDriveName(names.front())) return errors::Failf("no path on a drive");
  names.erase(names.begin());
  if (!names.empty() && names.back().empty()) names.pop_back();  // a root's '/'
  for (const auto& name : names) {
    if (auto why = NotPlain(name)) return errors::Failf("{}", *why);
  }
  return names;
}

}  // namespace

errors::Result<localpath::LPath> ProfileFolder(std::string_view sid) {
  ZARVO_RETURN_IF_ERROR(winsid::Validate(sid));
  auto entry =
      registry::Key::OpenKey(registry::HKLM, fmt::format("{}\\{}", kProfileListKey, sid), registry::KEY_QUERY_VALUE);
  if (!entry) return errors::Fail(entry.error().Wrap(fmt::format("profile folder of {}", sid)));
  auto stored = entry->GetStringValue("ProfileImagePath");
  if (!stored) return errors::Fail(stored.error().Wrap(fmt::format("profile folder of {}", sid)));
  const std::string text = Expand(*stored);
  const auto refuse = [&] {
    return errors::Fail(
        Refusal(fmt::format("profile folder of {} {} is not a folder on a drive", sid, quote::Quote(text))));
  };
  if (text.size() < 4 || !IsDriveName(text.substr(0, 2)) || (text[2] != '\\' && text[2] != '/')) return refuse();
  auto profile = localpath::NewFromPublicString(text);
  if (!profile || profile->IsRoot()) return refuse();
  return profile;
}

errors::Status CheckInProfile(const localpath::LPath& profile, const localpath::LPath& folder) {
  const auto refuse = [&](std::string_view why) {
    return errors::Fail(
        Refusal(fmt::format("{} is not in the profile folder {}: {}", quote::Quote(folder.String()), profile, why)));
  };
  auto folder_names = DriveNames(folder);
  if (!folder_names) return refuse(folder_names.error().Message());
  auto profile_names = DriveNames(profile);
  if (!profile_names) return refuse("the profile folder is no plain path on a drive");
  if (profile_names->empty()) return refuse("the profile folder is a drive's root");
  const auto folder_parts = folder.Components();
  const auto profile_parts = profile.Components();
  if (!wintext::EqualFold(folder_parts.front(), profile_parts.front())) return refuse("another drive");
  if (folder_names->size() < profile_names->size()) return refuse("outside it");
  for (std::size_t i = 0; i < profile_names->size(); ++i) {
    if (!wintext::EqualFold((*folder_names)[i], (*profile_names)[i])) return refuse("outside it");
  }
  return {};
}

errors::Result<fs::Folder> Open(std::string_view sid, const localpath::LPath& folder) {
  const auto refuse = [&](std::string_view why) {
    return errors::Fail(
        Refusal(fmt::format("{} is not a folder of {}'s own: {}", quote::Quote(folder.String()), sid, why)));
  };
  auto profile = ProfileFolder(sid);
  if (!profile) return refuse(profile.error().Message());
  if (auto inside = CheckInProfile(*profile, folder); !inside) return refuse(inside.error().Message());
  const std::string drive = folder.Components().front() + "\\";
  if (fs::GetDriveType(drive) != fs::kDriveFixed) return refuse(fmt::format("{} is no fixed drive", drive));

  auto opened = fs::Folder::Open(folder.String());
  if (!opened) {
    // Nothing there, or nothing this account may see: nothing to judge.
    if (platform::IsNotExist(opened.error()) || opened.error().Code() == platform::kErrorAccessDenied) {
      return errors::Fail(opened.error());
    }
    return refuse(opened.error().Message());
  }
  auto security = opened->GetSecurity();
  if (!security) return refuse(security.error().Message());
  if (security->owner != sid && security->owner != platform::security::kSidAdministrators) {
    return refuse(fmt::format("it is owned by {}", security->owner));
  }
  return opened;
}

}  // namespace userfolder
