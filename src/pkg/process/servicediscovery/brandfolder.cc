// Publishing and withdrawing records in the machine-wide discovery folder,
// which lies in the brand's ProgramData folder where every user may add
// files: by handle, never through a link, nothing another account made taken
// as the service's own.
#include <span>
#include <string>

#include <fmt/format.h>

#include "pkg/process/servicediscovery/brandfolder.h"

#include "pkg/file/sharedfolder/sharedfolder.h"
#include "pkg/process/servicediscovery/names.h"
#include "platform/folder.h"
#include "platform/security.h"
#include "platform/win32_error.h"

namespace servicediscovery::internal {
namespace {

namespace fs = platform::fs;
namespace sec = platform::security;

// Tries at a name: each takes away one thing another account put there, who
// may put the next one meanwhile.
constexpr int kTries = 4;

// The discovery folder's own record: SYSTEM and Administrators write, users
// read.
sec::SecurityDescriptor FolderRecord() {
  return sec::AllowOnly(sec::kSidLocalSystem, {sec::kSidLocalSystem, sec::kSidAdministrators, sec::kSidUsers},
                        {sec::kSidLocalSystem, sec::kSidAdministrators}, true);
}

bool IsTrustee(const std::string& sid) { return sid == sec::kSidLocalSystem || sid == sec::kSidAdministrators; }

// Takes away the entry `name` of `folder` that is not the service's: a link
// removed as a link, anything else moved aside.
errors::Status TakeAway(const fs::Folder& folder, std::string_view name) {
  auto entry = folder.StatEntry(name);
  if (!entry) return platform::IsNotExist(entry.error()) ? errors::Status() : errors::Fail(entry.error());
  if (entry->IsReparsePoint()) return folder.Remove(name);
  auto moved = sharedfolder::MoveAside(folder, name);
  if (!moved) return errors::Fail(moved.error());
  return {};
}

// The discovery folder `name` of the brand's folder, created when missing;
// a folder of another owner, a link or a file there is taken away first. A
// folder of SYSTEM or Administrators gets the record by handle when its own
// differs (failure ignored).
errors::Result<fs::Folder> OpenOwnFolder(const fs::Folder& brand, std::string_view name) {
  const auto record = FolderRecord();
  for (int attempt = 1;; ++attempt) {
    auto opened = brand.OpenFolder(name);
    if (opened) {
      ZARVO_ASSIGN_OR_RETURN(const auto current, opened->GetSecurity());
      if (IsTrustee(current.owner)) {
        if (!sharedfolder::HasRecord(current, record)) {
          (void)opened->SetSecurity(sec::kDaclSecurityInformation | sec::kProtectedDaclSecurityInformation, record);
        }
        return opened;
      }
    } else if (opened.error().Code() == platform::kErrorFileNotFound) {
      auto made = brand.CreateFolder(name, &record);
      if (made || made.error().Code() != platform::kErrorAlreadyExists || attempt >= kTries) return made;
      continue;
    } else if (attempt >= kTries || (opened.error().Code() != fs::kErrorReparsePointEncountered &&
                                     opened.error().Code() != platform::kErrorDirectory)) {
      return opened;
    }
    if (attempt >= kTries) return errors::Failf("{}: taken by another account again and again", name);
    ZARVO_RETURN_IF_ERROR(TakeAway(brand, name));
  }
}

// Creates the file `name` of `folder` exclusively for writing; what stands
// there already (an earlier attempt's file, or what another account put
// there) is taken away first.
errors::Result<fs::File> CreateNew(const fs::Folder& folder, std::string_view name) {
  for (int attempt = 1;; ++attempt) {
    auto made = folder.OpenFile(name, fs::kWrite | fs::kCreate | fs::kExclusive);
    if (made || made.error().Code() != platform::kErrorFileExists || attempt >= kTries) return made;
    auto there = folder.OpenForSecurity(name);
    bool own = false;
    if (there) {
      auto current = fs::GetSecurityInfo(*there);
      own = current && IsTrustee(current->owner);
      (void)there->Close();
    }
    ZARVO_RETURN_IF_ERROR(own ? folder.Remove(name) : TakeAway(folder, name));
  }
}

// Whether the folder `name` of `folder` is owned by SYSTEM or
// Administrators, judged on its handle.
bool OwnFolder(const fs::Folder& folder, std::string_view name) {
  auto opened = folder.OpenFolder(name);
  if (!opened) return false;
  auto current = opened->GetSecurity();
  return current && IsTrustee(current->owner);
}

// Renames `from` over `to` in `folder`, replacing a plain file there; a
// link at `to` is removed first, and a folder of another account moved
// aside (one of SYSTEM or Administrators stays, and so does the refusal).
errors::Status Replace(const fs::Folder& folder, std::string_view from, std::string_view to) {
  for (int attempt = 1;; ++attempt) {
    auto renamed = folder.Rename(from, folder, to, true);
    if (renamed || renamed.error().Code() != platform::kErrorAccessDenied || attempt >= kTries) return renamed;
    auto entry = folder.StatEntry(to);
    if (!entry || (!entry->IsDir() && !entry->IsReparsePoint())) return renamed;
    if (entry->IsDir() && OwnFolder(folder, to)) return renamed;
    ZARVO_RETURN_IF_ERROR(TakeAway(folder, to));
  }
}

}  // namespace

errors::Status SaveInBrandFolder(const localpath::LPath& folder, const Service& service) {
  ZARVO_RETURN_IF_ERROR(CheckName(service.name));
  const auto brand_path = folder.Dir();
  if (!brand_path) return errors::Failf("{} has no parent folder", folder.String());
  ZARVO_ASSIGN_OR_RETURN(const auto brand, sharedfolder::OpenBrandFolder(*brand_path));
  ZARVO_ASSIGN_OR_RETURN(const auto dir, OpenOwnFolder(brand, folder.Base()));
  const std::string name = Lower(service.name);
  const std::string tmp = name + ".tmp";
  const std::string data = Encode(service);
  ZARVO_ASSIGN_OR_RETURN(auto file, CreateNew(dir, tmp));
  auto written = file.WriteSome(std::as_bytes(std::span(data)));
  if (!written || *written != data.size()) {
    (void)file.Close();
    (void)dir.Remove(tmp);
    if (!written) return errors::Fail(written.error());
    return errors::Failf("Invalid write: {} != {}", *written, data.size());
  }
  if (auto closed = file.Close(); !closed) return closed;
  return Replace(dir, tmp, name);
}

errors::Status RemoveFromBrandFolder(const localpath::LPath& folder, const Service& service) {
  ZARVO_RETURN_IF_ERROR(CheckName(service.name));
  ZARVO_ASSIGN_OR_RETURN(const auto dir, fs::Folder::Open(folder.String()));
  return dir.Remove(Lower(service.name));
}

}  // namespace servicediscovery::internal
