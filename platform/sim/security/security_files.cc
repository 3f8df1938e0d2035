// Security descriptors of files: the records in <root>/state/security.json,
// their inheritance, access checks, and their reflection in host file modes.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "fs/fs_internal.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "security/security_internal.h"
#include "simcontrol/machine.h"

namespace platform::security {
namespace {

using nlohmann::ordered_json;
using process::internal::UpperAscii;
using process::internal::Win32;

struct Target {
  std::filesystem::path root;
  std::filesystem::path host;
  std::string windows;  // "C:\x" in the letter case of the stored names
};

bool IsAbsoluteWindowsPath(std::string_view path) {
  if (path.starts_with("\\\\") || path.starts_with("//")) return true;
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// The host path with every link and junction followed, below `root` as the
// caller named it; a dangling link stays as it is (there is nothing to follow).
std::filesystem::path Followed(const std::filesystem::path& root, const std::filesystem::path& host) {
  std::error_code ec;
  const auto real = std::filesystem::canonical(host, ec);
  if (ec) return host;
  const auto real_root = std::filesystem::canonical(root, ec);
  if (ec) return real;
  const auto inside = real.lexically_relative(real_root);
  if (inside.empty() || *inside.begin() == "..") return real;
  return inside == "." ? root : root / inside;
}

Result<Target> Resolve(std::string_view path) {
  auto root = machine::Root();
  if (!root) return errors::Fail(root.error());
  std::string full(path);
  if (!IsAbsoluteWindowsPath(full)) {
    auto made = fs::GetFullPathName(full);
    if (!made) return errors::Fail(made.error());
    full = *made;
  }
  auto host = machine::ToHost(*root, full);
  if (!host) return errors::Fail(host.error());
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(*host, ec))) {
    bool folder = std::filesystem::is_directory(host->parent_path(), ec);
    return errors::Fail(Win32(folder ? kErrorFileNotFound : kErrorPathNotFound, full));
  }
  // Windows opens a path through its links and junctions, so the record that
  // applies is the final target's; a target off the machine is an error.
  const std::filesystem::path followed = Followed(*root, *host);
  auto windows = machine::FromHost(*root, followed);
  if (!windows) return errors::Fail(windows.error());
  return Target{*root, followed, *windows};
}

std::filesystem::path StorePath(const std::filesystem::path& root) { return root / "state" / "security.json"; }

std::vector<FileSecurity> LoadRecords(const std::filesystem::path& root) {
  std::vector<FileSecurity> records;
  auto text = process::internal::ReadWholeFile(StorePath(root));
  if (!text) return records;
  auto j = ordered_json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.contains("records")) return records;
  for (const auto& r : j["records"]) {
    FileSecurity record;
    record.inherited_from = r.value("path", "");  // the record's own path, while in the store
    record.owner = r.value("owner", "");
    record.read = r.value("read", std::vector<std::string>{});
    record.write = r.value("write", std::vector<std::string>{});
    record.inherit = r.value("inherit", false);
    records.push_back(std::move(record));
  }
  return records;
}

Status SaveRecords(const std::filesystem::path& root, const std::vector<FileSecurity>& records) {
  ordered_json j;
  j["records"] = ordered_json::array();
  for (const auto& record : records) {
    j["records"].push_back({{"path", record.inherited_from},
                            {"owner", record.owner},
                            {"read", record.read},
                            {"write", record.write},
                            {"inherit", record.inherit}});
  }
  return process::internal::WriteFileAtomic(StorePath(root), j.dump(2) + "\n");
}

std::vector<FileSecurity>::iterator FindOwn(std::vector<FileSecurity>& records, std::string_view windows) {
  auto key = UpperAscii(windows);
  return std::find_if(records.begin(), records.end(),
                      [&](const FileSecurity& r) { return UpperAscii(r.inherited_from) == key; });
}

// The record that applies to `windows`: its own, else the nearest inheritable
// one above it; `inherited_from` names the path of the record when inherited.
std::optional<FileSecurity> Effective(std::vector<FileSecurity> records, const std::string& windows) {
  std::string path = windows;
  bool own = true;
  while (true) {
    if (auto it = FindOwn(records, path); it != records.end() && (own || it->inherit)) {
      FileSecurity found = *it;
      if (own) found.inherited_from.clear();
      return found;
    }
    auto slash = path.find_last_of('\\');
    if (slash == std::string::npos || path.size() <= 3) return std::nullopt;
    path = slash <= 2 ? path.substr(0, 3) : path.substr(0, slash);  // "C:\x" -> "C:\"
    own = false;
  }
}

bool Contains(const std::vector<std::string>& list, const std::string& sid) {
  return std::find(list.begin(), list.end(), sid) != list.end();
}

bool AnyoneIn(const std::vector<std::string>& list) {
  return Contains(list, kSidEveryone) || Contains(list, kSidUsers) || Contains(list, kSidAuthenticatedUsers) ||
         Contains(list, kSidInteractive);
}

bool Allowed(const TokenInformation& token, const std::vector<std::string>& list) {
  if (Contains(list, token.user)) return true;
  return std::any_of(token.groups.begin(), token.groups.end(), [&](const auto& g) { return Contains(list, g); });
}

// Group and other bits of the host file: what "anyone on the machine" may do.
void ReflectInHostModes(const std::filesystem::path& host, const FileSecurity& record) {
  namespace sfs = std::filesystem;
  auto apply = [&](const sfs::path& path) {
    std::error_code ec;
    bool dir = sfs::is_directory(sfs::symlink_status(path, ec));
    if (sfs::is_symlink(sfs::symlink_status(path, ec))) return;
    auto read = sfs::perms::group_read | sfs::perms::others_read;
    if (dir) read |= sfs::perms::group_exec | sfs::perms::others_exec;
    auto write = sfs::perms::group_write | sfs::perms::others_write;
    sfs::permissions(path, read, AnyoneIn(record.read) ? sfs::perm_options::add : sfs::perm_options::remove, ec);
    sfs::permissions(path, write, AnyoneIn(record.write) ? sfs::perm_options::add : sfs::perm_options::remove, ec);
  };
  apply(host);
  std::error_code ec;
  if (!record.inherit || !sfs::is_directory(sfs::symlink_status(host, ec))) return;
  for (auto it = sfs::recursive_directory_iterator(host, ec); !ec && it != sfs::recursive_directory_iterator();
       it.increment(ec)) {
    apply(it->path());
  }
}

}  // namespace

Status SetNamedSecurityInfo(std::string_view path, std::uint32_t what, const FileSecurity& security) {
  auto target = Resolve(path);
  if (!target) return errors::Fail(target.error());
  auto token = GetTokenInformation();
  if (!token) return errors::Fail(token.error());

  process::internal::FileLock lock(target->root / "state" / "security.lock");
  auto records = LoadRecords(target->root);
  auto current = Effective(records, target->windows);
  if ((what & kOwnerSecurityInformation) != 0 && security.owner != token->user && !token->elevated) {
    return errors::Fail(Win32(kErrorAccessDenied, target->windows));
  }
  if ((what & kDaclSecurityInformation) != 0 && !token->elevated && current && current->owner != token->user &&
      !Allowed(*token, current->write)) {
    return errors::Fail(Win32(kErrorAccessDenied, target->windows));
  }

  auto it = FindOwn(records, target->windows);
  if (it == records.end()) {
    FileSecurity fresh;
    fresh.inherited_from = target->windows;
    if (current) {
      // A file's own record starts from what it inherited.
      fresh.owner = current->owner;
      fresh.read = current->read;
      fresh.write = current->write;
    }
    records.push_back(std::move(fresh));
    it = std::prev(records.end());
  }
  if ((what & kOwnerSecurityInformation) != 0) it->owner = security.owner;
  if ((what & kDaclSecurityInformation) != 0) {
    it->read = security.read;
    it->write = security.write;
    it->inherit = security.inherit;
  }
  if (auto saved = SaveRecords(target->root, records); !saved) return saved;
  if ((what & kDaclSecurityInformation) != 0) ReflectInHostModes(target->host, *it);
  return {};
}

Status CreateDirectory(std::string_view path, const FileSecurity& security) {
  auto root = machine::Root();
  if (!root) return errors::Fail(root.error());
  auto token = GetTokenInformation();
  if (!token) return errors::Fail(token.error());
  if (!security.owner.empty() && security.owner != token->user && !token->elevated) {
    return errors::Fail(Win32(kErrorAccessDenied, std::string(path)));
  }
  // Under the store's lock, so that no one reads the folder's record between
  // its creation and its own record.
  process::internal::FileLock lock(*root / "state" / "security.lock");
  if (auto made = fs::Mkdir(path); !made) return made;
  auto target = Resolve(path);
  if (!target) return errors::Fail(target.error());
  auto records = LoadRecords(target->root);
  // A record left behind by an earlier entry of that name does not apply.
  if (auto stale = FindOwn(records, target->windows); stale != records.end()) records.erase(stale);
  FileSecurity own = security;
  own.inherited_from = target->windows;
  records.push_back(own);
  if (auto saved = SaveRecords(target->root, records); !saved) return saved;
  ReflectInHostModes(target->host, own);
  return {};
}

Result<FileSecurity> GetNamedSecurityInfo(std::string_view path) {
  auto target = Resolve(path);
  if (!target) return errors::Fail(target.error());
  return Effective(LoadRecords(target->root), target->windows).value_or(FileSecurity{});
}

namespace {

// Whether `token` is allowed the desired access to the resolved target.
bool Permits(const Target& target, const TokenInformation& token, std::uint32_t desired) {
  auto record = Effective(LoadRecords(target.root), target.windows);
  if (!record) return true;
  if ((desired & kFileReadData) != 0 && !Allowed(token, record->read)) return false;
  if ((desired & kFileWriteData) != 0 && !Allowed(token, record->write)) return false;
  return true;
}

}  // namespace

Result<bool> AccessCheck(std::string_view path, std::uint32_t desired) {
  auto target = Resolve(path);
  if (!target) return errors::Fail(target.error());
  auto token = GetTokenInformation();
  if (!token) return errors::Fail(token.error());
  return Permits(*target, *token, desired);
}

Result<bool> AccessCheckForToken(std::string_view path, std::uint32_t desired, const process::ProcessIdentity& token) {
  auto target = Resolve(path);
  if (!target) return errors::Fail(target.error());
  auto info = machine::Load(target->root);
  if (!info) return errors::Fail(info.error());
  auto groups = TokenFor(*info, token.sid, token.elevated, token.session);
  if (!groups) return errors::Fail(groups.error());
  return Permits(*target, *groups, desired);
}

}  // namespace platform::security

namespace platform::sim {

namespace {

using security::FileSecurity;

// Runs `change` on the records of the machine, under the
// store's lock, and saves them when it reports a change. Machines without
// records are left alone.
template <typename Change>
void ChangeRecords(Change change) {
  auto root = machine::Root();
  if (!root) return;
  std::error_code ec;
  if (!std::filesystem::exists(security::StorePath(*root), ec)) return;
  process::internal::FileLock lock(*root / "state" / "security.lock");
  auto records = security::LoadRecords(*root);
  if (change(*root, records)) (void)security::SaveRecords(*root, records);
}

bool Below(const std::string& key, const std::string& folder) {
  return key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '\\';
}

}  // namespace

void MoveSecurityRecords(const std::filesystem::path& from_host, const std::filesystem::path& to_host) {
  ChangeRecords([&](const std::filesystem::path& root, std::vector<FileSecurity>& records) {
    auto from = machine::FromHost(root, from_host);
    auto to = machine::FromHost(root, to_host);
    if (!from || !to) return false;
    const std::string from_key = process::internal::UpperAscii(*from);
    const std::string to_key = process::internal::UpperAscii(*to);
    if (from_key == to_key) return false;
    std::erase_if(records, [&](const FileSecurity& r) {
      const std::string key = process::internal::UpperAscii(r.inherited_from);
      return key == to_key || Below(key, to_key);
    });
    for (auto& record : records) {
      const std::string key = process::internal::UpperAscii(record.inherited_from);
      if (key == from_key || Below(key, from_key)) record.inherited_from = *to + record.inherited_from.substr(from->size());
    }
    return true;
  });
}

void DropSecurityRecord(const std::filesystem::path& host) {
  ChangeRecords([&](const std::filesystem::path& root, std::vector<FileSecurity>& records) {
    auto windows = machine::FromHost(root, host);
    if (!windows) return false;
    const std::string key = process::internal::UpperAscii(*windows);
    return std::erase_if(records, [&](const FileSecurity& r) {
             return process::internal::UpperAscii(r.inherited_from) == key;
           }) > 0;
  });
}

}  // namespace platform::sim
