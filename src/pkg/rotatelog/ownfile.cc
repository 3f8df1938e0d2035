#include "pkg/rotatelog/ownfile.h"

#include <algorithm>

#include <fmt/format.h>

#include "pkg/file/sharedfolder/sharedfolder.h"
#include "platform/win32_error.h"

namespace rotatelog::internal {
namespace {

namespace fs = platform::fs;
namespace security = platform::security;

// Tries of a name before giving up on it: each removes or moves away one
// thing another account put there, who may put the next one meanwhile.
constexpr int kTries = 4;

// Gives the open file the record unless it has it; failures are ignored (a
// standard user's run may not change a record it does not own).
void KeepRecord(const fs::File& file, const Trust& trust) {
  if (trust.record == nullptr || !trust.record->has_value()) return;
  const security::SecurityDescriptor& record = **trust.record;
  auto current = fs::GetSecurityInfo(file);
  if (current && sharedfolder::HasRecord(*current, record)) return;
  (void)fs::SetSecurityInfo(file, security::kDaclSecurityInformation | security::kProtectedDaclSecurityInformation,
                            record);
}

// Gives the open file to Administrators, with the record when there is one.
bool TakeOver(const fs::File& file, const Trust& trust) {
  security::SecurityDescriptor given;
  std::uint32_t what = security::kOwnerSecurityInformation;
  if (trust.record != nullptr && trust.record->has_value()) {
    given = **trust.record;
    what |= security::kDaclSecurityInformation | security::kProtectedDaclSecurityInformation;
  }
  given.owner = security::kSidAdministrators;
  return fs::SetSecurityInfo(file, what, given).has_value();
}

bool Trusted(const std::vector<std::string>& owners, const std::string& owner) {
  return owners.empty() || std::find(owners.begin(), owners.end(), owner) != owners.end();
}

// Whether the writer takes a file of `owner` as its own, taking it over if need be.
bool Takes(const std::vector<std::string>& owners, const Trust& trust, const std::string& owner) {
  return Trusted(owners, owner) || (trust.taken_over != nullptr && !trust.taken_over->empty() &&
                                    owner == *trust.taken_over);
}

const security::SecurityDescriptor* Record(const Trust& trust) {
  return trust.record != nullptr && trust.record->has_value() ? &**trust.record : nullptr;
}

// Takes away what stands at `name` and is not the writer's own: a link
// removed as a link, anything else moved aside.
errors::Status TakeAway(const fs::Folder& folder, std::string_view name, bool link) {
  if (link) return folder.Remove(name);
  auto moved = sharedfolder::MoveAside(folder, name);
  if (!moved) return errors::Fail(moved.error());
  return {};
}

}  // namespace

errors::Result<fs::File> OpenOwn(const fs::Folder& folder, std::string_view name, std::uint32_t flags, bool create,
                                 const Trust& trust) {
  flags &= ~static_cast<std::uint32_t>(fs::kCreate | fs::kExclusive | fs::kTruncate);
  static const std::vector<std::string> kAnyOwner;
  const std::vector<std::string>& owners = trust.owners != nullptr ? *trust.owners : kAnyOwner;
  for (int attempt = 1;; ++attempt) {
    auto opened = folder.OpenFile(name, flags);
    if (opened) {
      ZARVO_ASSIGN_OR_RETURN(const auto current, fs::GetSecurityInfo(*opened));
      if (Trusted(owners, current.owner)) {
        KeepRecord(*opened, trust);
        return opened;
      }
      if (trust.taken_over != nullptr && !trust.taken_over->empty() && current.owner == *trust.taken_over &&
          TakeOver(*opened, trust)) {
        return opened;
      }
      (void)opened->Close();
      if (auto away = TakeAway(folder, name, false); !away) {
        return errors::Fail(away.error().Wrap(fmt::format("{} belongs to another account", name)));
      }
    } else {
      const auto code = opened.error().Code();
      if (attempt >= kTries) return opened;
      if (code == platform::kErrorFileNotFound && create) {
        auto made = folder.OpenFile(name, flags | fs::kCreate | fs::kExclusive, fs::kAttributeNormal, Record(trust));
        if (made || made.error().Code() != platform::kErrorFileExists) return made;
      } else if (code == fs::kErrorReparsePointEncountered) {
        ZARVO_RETURN_IF_ERROR(TakeAway(folder, name, true));
      } else if (code == platform::kErrorSharingViolation) {
        // Held without sharing: the holder is waited for only when the file
        // is one the writer takes (another writer rotating). Another
        // account's file is moved aside, which its holder prevents while
        // he holds it: refused then, not waited for.
        auto judged = folder.OpenForSecurity(name);
        if (!judged) return opened;
        ZARVO_ASSIGN_OR_RETURN(const auto current, fs::GetSecurityInfo(*judged));
        (void)judged->Close();
        if (Takes(owners, trust, current.owner)) return opened;
        if (auto away = TakeAway(folder, name, false); !away) {
          return errors::Fail(errors::Error::WithCode(
              platform::kErrorAccessDenied,
              fmt::format("{} belongs to another account, who holds it open: {}", name, away.error().Message())));
        }
      } else if (code == platform::kErrorAccessDenied) {
        // A folder (or anything but a plain file) stands there; a plain
        // file the caller may not open stays, and so does the refusal.
        auto entry = folder.StatEntry(name);
        if (!entry || (!entry->IsDir() && !entry->IsReparsePoint())) return opened;
        ZARVO_RETURN_IF_ERROR(TakeAway(folder, name, entry->IsReparsePoint()));
      } else {
        return opened;
      }
    }
    if (attempt >= kTries) return errors::Failf("{}: taken by another account again and again", name);
  }
}

errors::Result<fs::File> CreateOwn(const fs::Folder& folder, std::string_view name, const Trust& trust) {
  for (int attempt = 1;; ++attempt) {
    auto made = folder.OpenFile(name, fs::kWrite | fs::kCreate | fs::kExclusive, fs::kAttributeNormal, Record(trust));
    if (made || made.error().Code() != platform::kErrorFileExists || attempt >= kTries) return made;
    // An own file there is an earlier attempt's, deleted; OpenOwn takes
    // anything else away.
    auto there = OpenOwn(folder, name, fs::kRead, false, trust);
    if (there) {
      (void)there->Close();
      ZARVO_RETURN_IF_ERROR(folder.Remove(name));
    } else if (!platform::IsNotExist(there.error())) {
      return errors::Fail(there.error());
    }
  }
}

}  // namespace rotatelog::internal
