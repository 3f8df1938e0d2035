/*
 * Answers where a known folder lies on the simulated machine, and keeps a count of COM
 * initialisations for each thread. A folder's path is either fixed, read from the machine's
 * record, or built from the profile of the current identity. Whatever its source, it's then mapped
 * to the host and must be an existing directory before it's returned. The COM calls share only the
 * thread's own state, and the folder look-up doesn't consult it, so it works without a prior
 * CoInitializeEx.
 */
#include "platform/knownfolder.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/identity.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"

namespace platform {

using errors::Fail;
using errors::Failf;
namespace {

// The calling thread's COM state: how often it was initialised, and in which model.
struct ComState {
  // At zero the thread has no model and `apartment` means nothing; the next first call overwrites
  // both.
  int count = 0;
  bool apartment = false;
};
thread_local ComState com_state;

std::string_view FolderName(KnownFolderId id) {
  switch (id) {
    case KnownFolderId::RoamingAppData: return "RoamingAppData";
    case KnownFolderId::LocalAppData: return "LocalAppData";
    case KnownFolderId::ProgramData: return "ProgramData";
    case KnownFolderId::Desktop: return "Desktop";
    case KnownFolderId::Profile: return "Profile";
    case KnownFolderId::ProgramFiles: return "ProgramFiles";
    case KnownFolderId::Windows: return "Windows";
  }
  // Reached only by a value that is none of the enumerators, so an error message can still be
  // formed.
  return "unknown";
}

errors::Error NotFound(KnownFolderId id, std::string_view why) {
  return errors::Error::WithCode(kErrorFileNotFound, fmt::format("SHGetKnownFolderPath {}: {}: {}", FolderName(id),
                                                                 why, SystemMessage(kErrorFileNotFound)));
}

}  // namespace

HRESULT CoInitializeEx(std::uint32_t flags) {
  // Only the apartment bit picks the model; other flags are ignored and may differ between calls.
  const bool apartment = (flags & kCoinitApartmentThreaded) != 0;
  if (com_state.count == 0) {
    com_state = ComState{1, apartment};
    return kS_OK;
  }
  // A refused call leaves the count alone, so the caller must not balance it with CoUninitialize.
  // S_FALSE below does count and needs its own.
  if (com_state.apartment != apartment) return kRPC_E_CHANGED_MODE;
  ++com_state.count;
  return kS_FALSE;
}

void CoUninitialize() {
  // A surplus call is ignored, which keeps the count from going negative and upsetting later
  // pairs.
  if (com_state.count > 0) --com_state.count;
}

errors::Result<std::string> SHGetKnownFolderPath(KnownFolderId id) {
  auto root = machine::Root();
  if (!root) return Fail(root.error());
  std::string path;
  switch (id) {
    case KnownFolderId::ProgramFiles: path = "C:\\Program Files"; break;
    case KnownFolderId::Windows: path = "C:\\Windows"; break;
    case KnownFolderId::ProgramData: {
      auto info = machine::Load(*root);
      if (!info) return Fail(info.error());
      if (info->program_data.empty()) return Fail(NotFound(id, "the machine has no ProgramData folder"));
      path = info->program_data;
      break;
    }
    // Takes the per-user folders. Profile itself gets no suffix, so the path stays as the identity
    // gives it.
    default: {
      auto identity = CurrentIdentity();
      if (!identity) return Fail(identity.error());
      if (identity->profile.empty()) {
        return Fail(NotFound(id, fmt::format("account {} has no profile", identity->name)));
      }
      path = identity->profile;
      if (id == KnownFolderId::RoamingAppData) path += "\\AppData\\Roaming";
      if (id == KnownFolderId::LocalAppData) path += "\\AppData\\Local";
      if (id == KnownFolderId::Desktop) path += "\\Desktop";
      break;
    }
  }
  // Without KF_FLAG_DONT_VERIFY the folder must exist.
  auto host = machine::ToHost(*root, path);
  struct stat st {};
  // The mapping is tested first because `host` can't be dereferenced after a failure. A failed
  // mapping, a missing entry and a plain file all give the same file-not-found error; stat follows
  // links, so a link to a directory passes.
  if (!host || ::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(NotFound(id, fmt::format("{} does not exist", path)));
  }
  return path;
}

}  // namespace platform
