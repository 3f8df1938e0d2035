// Security descriptors of files: the records in <root>/state/security.json,
// their inheritance, access checks, and their reflection in host file modes.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/wintext/wintext.h"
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
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  std::string full(path);
  if (!IsAbsoluteWindowsPath(full)) {
    ZARVO_ASSIGN_OR_RETURN(full, fs::GetFullPathName(full));
  }
  ZARVO_ASSIGN_OR_RETURN(auto host, machine::ToHost(root, full));
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(host, ec))) {
    bool folder = std::filesystem::is_directory(host.parent_path(), ec);
    return errors::Fail(Win32(folder ? kErrorFileNotFound : kErrorPathNotFound, full));
  }
  // Windows opens a path through its links and junctions, so the record that
  // applies is the final target's; a target off the machine is an error.
  const std::filesystem::path followed = Followed(root, host);
  ZARVO_ASSIGN_OR_RETURN(auto windows, machine::FromHost(root, followed));
  return Target{root, followed, windows};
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
  return std::find_if(records.begin(), records.end(),
                      [&](const FileSecurity& r) { return wintext::EqualFold(r.inherited_from, windows); });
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
void ReflectInHostModes(const std::filesystem::path& root, const std::filesystem::path& host,
                        const FileSecurity& record) {
  namespace sfs = std::filesystem;
  // The modes are the inode's: nothing in a snapshot changes, and a snapshot
  // sharing the file gets its own copy first.
  if (sim::snapshots::InSnapshot(root, host)) return;
  sim::snapshots::WriteHold hold(root);
  auto apply = [&](const sfs::path& path) {
    std::error_code ec;
    sim::snapshots::Unshare(root, path);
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
  ZARVO_ASSIGN_OR_RETURN(auto target, Resolve(path));
  ZARVO_ASSIGN_OR_RETURN(auto token, GetTokenInformation());

  process::internal::FileLock lock(target.root / "state" / "security.lock");
  auto records = LoadRecords(target.root);
  auto current = Effective(records, target.windows);
  if ((what & kOwnerSecurityInformation) != 0 && security.owner != token.user && !token.elevated) {
    return errors::Fail(Win32(kErrorAccessDenied, target.windows));
  }
  if ((what & kDaclSecurityInformation) != 0 && !token.elevated && current && current->owner != token.user &&
      !Allowed(token, current->write)) {
    return errors::Fail(Win32(kErrorAccessDenied, target.windows));
  }

  auto it = FindOwn(records, target.windows);
  if (it == records.end()) {
    FileSecurity fresh;
    fresh.inherited_from = target.windows;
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
  if (auto saved = SaveRecords(target.root, records); !saved) return saved;
  if ((what & kDaclSecurityInformation) != 0) ReflectInHostModes(target.root, target.host, *it);
  return {};
}

Status CreateDirectory(std::string_view path, const FileSecurity& security) {
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  ZARVO_ASSIGN_OR_RETURN(auto token, GetTokenInformation());
  if (!security.owner.empty() && security.owner != token.user && !token.elevated) {
    return errors::Fail(Win32(kErrorAccessDenied, std::string(path)));
  }
  // Under the store's lock, so that no one reads the folder's record between
  // its creation and its own record.
  process::internal::FileLock lock(root / "state" / "security.lock");
  if (auto made = fs::Mkdir(path); !made) return made;
  ZARVO_ASSIGN_OR_RETURN(auto target, Resolve(path));
  auto records = LoadRecords(target.root);
  // A record left behind by an earlier entry of that name does not apply.
  if (auto stale = FindOwn(records, target.windows); stale != records.end()) records.erase(stale);
  FileSecurity own = security;
  own.inherited_from = target.windows;
  records.push_back(own);
  if (auto saved = SaveRecords(target.root, records); !saved) return saved;
  ReflectInHostModes(target.root, target.host, own);
  return {};
}

Result<FileSecurity> GetNamedSecurityInfo(std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto target, Resolve(path));
  return Effective(LoadRecords(target.root), target.windows).value_or(FileSecurity{});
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
  ZARVO_ASSIGN_OR_RETURN(auto target, Resolve(path));
  ZARVO_ASSIGN_OR_RETURN(auto token, GetTokenInformation());
  return Permits(target, token, desired);
}

Result<bool> AccessCheckForToken(std::string_view path, std::uint32_t desired, const process::ProcessIdentity& token) {
  ZARVO_ASSIGN_OR_RETURN(auto target, Resolve(path));
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(target.root));
  ZARVO_ASSIGN_OR_RETURN(auto groups, TokenFor(info, token.sid, token.elevated, token.session));
  return Permits(target, groups, desired);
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

// What follows `folder` in `path` when `path` is that folder ("") or lies
// below it ("\x..."), names compared as Windows compares them; else nullopt.
std::optional<std::string_view> AtOrBelow(std::string_view path, std::string_view folder) {
  if (wintext::EqualFold(path, folder)) return path.substr(path.size());
  for (std::size_t at = path.find('\\'); at != std::string_view::npos; at = path.find('\\', at + 1)) {
    if (wintext::EqualFold(path.substr(0, at), folder)) return path.substr(at);
  }
  return std::nullopt;
}

}  // namespace

void MoveSecurityRecords(const std::filesystem::path& from_host, const std::filesystem::path& to_host) {
  ChangeRecords([&](const std::filesystem::path& root, std::vector<FileSecurity>& records) {
    auto from = machine::FromHost(root, from_host);
    auto to = machine::FromHost(root, to_host);
    if (!from || !to) return false;
    if (wintext::EqualFold(*from, *to)) return false;
    std::erase_if(records, [&](const FileSecurity& r) { return AtOrBelow(r.inherited_from, *to).has_value(); });
    for (auto& record : records) {
      if (auto rest = AtOrBelow(record.inherited_from, *from)) record.inherited_from = *to + std::string(*rest);
    }
    return true;
  });
}

void DropSecurityRecord(const std::filesystem::path& host) {
  ChangeRecords([&](const std::filesystem::path& root, std::vector<FileSecurity>& records) {
    auto windows = machine::FromHost(root, host);
    if (!windows) return false;
    const auto same = [&](const FileSecurity& r) { return wintext::EqualFold(r.inherited_from, *windows); };
    return std::erase_if(records, same) > 0;
  });
}

}  // namespace platform::sim
