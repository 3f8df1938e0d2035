// Reading, pruning and publishing records in a discovery folder.
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "pkg/file/userfolder/userfolder.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/process/servicediscovery/brandfolder.h"
#include "pkg/process/servicediscovery/names.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "pkg/strings/quote/quote.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/win32_error.h"

namespace servicediscovery {

namespace fs = platform::fs;
using internal::Lower;

// Keeps each service as one small file, named by the service's lower-cased name, in a folder that
// may be a plain one, the brand's or a user's. The three factories set the fields that tell these
// apart, and Register and UnRegister choose their way of writing or deleting from them. Find and
// Validate share one path instead: OpenFolder, then Load to read a record, then Gone to ask
// whether its process still runs, deleting the record if not. Find, Validate, Register and
// UnRegister all return this error while null_ is set.
const errors::Error kErrNotimplemented("Not implemented on this platform");

namespace {

// The record in the file `file_name` of `folder`, read through no link and
// trusted only when its Name is the file's own.
errors::Result<Service> Load(const fs::Folder& folder, std::string_view file_name) {
  ZARVO_ASSIGN_OR_RETURN(auto file, folder.OpenFile(file_name, fs::kRead));
  ZARVO_ASSIGN_OR_RETURN(auto text, files::ReadAll(file));
  auto service = Decode(text);
  if (!service) return service;
  // Letter case is ignored: a file "vss" may hold "VSS". One holding "other" is refused, or
  // Find("vss") would hand out the pid and port of a different service.
  if (!internal::CheckName(service->name) || Lower(service->name) != Lower(file_name)) {
    return errors::Failf("service record {} holds the name {}", internal::Join(folder.Name(), file_name),
                         quote::Quote(service->name));
  }
  return service;
}

// nullopt while the process runs or belongs to someone the caller may not
// query; else why it counts as gone, as "OpenProcess: <cause>".
std::optional<errors::Error> Gone(std::int64_t pid) {
  // The record holds 64 bits but a process id has 32. Without this check 4294967297 would be cut
  // down to 1 and the wrong process asked about.
  if (pid < 0 || pid > std::numeric_limits<std::uint32_t>::max()) {
    return platform::Win32Error(platform::kErrorInvalidParameter).Wrap("OpenProcess");
  }
  auto alive = platform::process::CheckAlive(static_cast<std::uint32_t>(pid));
  if (alive) return std::nullopt;
  return alive.error().Wrap("OpenProcess");
}

// Writes the record of `service` into the opened `folder` by handle:
// "<name>.tmp" created exclusively (one left there deleted first), written,
// closed and renamed over the record (a plain file there replaced); on a
// failure the new file is removed and the record left as it was.
errors::Status SaveInFolder(const errors::Result<fs::Folder>& folder, const Service& service) {
  // Taking the Result itself lets Register pass OpenFolder() straight in; a failed open is
  // returned from here.
  if (!folder) return errors::Fail(folder.error());
  const std::string name = Lower(service.name);
  const std::string tmp = name + ".tmp";
  const std::string data = Encode(service);
  auto file = folder->OpenFile(tmp, fs::kWrite | fs::kCreate | fs::kExclusive);
  if (!file && file.error().Code() == platform::kErrorFileExists) {
    ZARVO_RETURN_IF_ERROR(folder->Remove(tmp));
    // Tried again just once; if another file has appeared under the name meanwhile, that error
    // goes back to the caller.
    file = folder->OpenFile(tmp, fs::kWrite | fs::kCreate | fs::kExclusive);
  }
  if (!file) return errors::Fail(file.error());
  auto written = file->WriteSome(std::as_bytes(std::span(data)));
  // Closed before any result is judged, so the handle is gone by the time the file is removed or
  // renamed.
  auto closed = file->Close();
  if (!written || *written != data.size() || !closed) {
    (void)folder->Remove(tmp);
    // The write's own error comes first, since `written` holds no count to compare in that case; a
    // close error is reported only after a full write.
    if (!written) return errors::Fail(written.error());
    if (*written != data.size()) return errors::Failf("Invalid write: {} != {}", *written, data.size());
    return closed;
  }
  // The record's name changes hands only after the data is written and closed, so a reader never
  // finds a half-written record under it.
  auto renamed = folder->Rename(tmp, *folder, name, true);
  if (!renamed) (void)folder->Remove(tmp);
  return renamed;
}

}  // namespace

Discovery NewWithDatadir(std::string_view folder) {
  Discovery d;
  d.datadir_ = std::string(folder);
  d.null_ = false;
  return d;
}

Discovery NewInBrandFolder(const localpath::LPath& folder) {
  Discovery d = NewWithDatadir(folder.String());
  // Alters only how records are registered and removed; Find and Validate open the folder as they
  // do a plain one.
  d.in_brand_folder_ = true;
  return d;
}

Discovery NewForUser(const localpath::LPath& folder, std::string_view sid) {
  Discovery d = NewWithDatadir(folder.String());
  // An empty `sid` gives the same object as NewWithDatadir, because user_sid_ being empty is what
  // marks a plain folder.
  d.user_sid_ = std::string(sid);
  return d;
}

errors::Result<fs::Folder> Discovery::OpenFolder() const {
  if (user_sid_.empty()) return fs::Folder::Open(datadir_);
  ZARVO_ASSIGN_OR_RETURN(const auto folder, localpath::NewFromPublicString(datadir_));
  return userfolder::Open(user_sid_, folder);
}

errors::Result<Service> Discovery::Find(std::string_view name) const {
  if (null_) return errors::Fail(kErrNotimplemented);
  ZARVO_RETURN_IF_ERROR(internal::CheckName(name));
  const std::string file_name = Lower(name);
  // Records are read and deleted relative to the folder opened through no
  // link: one swapped for a junction meanwhile leads nowhere.
  ZARVO_ASSIGN_OR_RETURN(const auto folder, OpenFolder());
  auto service = Load(folder, file_name);
  if (!service) return service;
  auto gone = Gone(service->pid);
  if (!gone) return service;
  (void)folder.Remove(file_name);
  // The dead record has been deleted by now, with a failure to delete ignored; the caller learns
  // why the process counts as gone.
  logger::Printf("service.disc => Found process ({}:{}), but pid seems dead {}", name, service->pid, *gone);
  return errors::Fail(*gone);
}

errors::Status Discovery::Validate() const {
  if (null_) return errors::Fail(kErrNotimplemented);
  ZARVO_ASSIGN_OR_RETURN(const auto folder, OpenFolder());
  ZARVO_ASSIGN_OR_RETURN(auto entries, folder.List());
  for (const auto& entry : entries) {
    // Folders and links are never records, so they are passed over and left where they are.
    if (entry.IsDir() || entry.IsReparsePoint()) continue;
    auto service = Load(folder, entry.name);
    // A file that does not load is left alone, not pruned. A "vss.tmp" still being published holds
    // the name "vss", which differs from its file name, so it fails in Load and survives.
    if (!service || !Gone(service->pid)) continue;
    if (auto removed = folder.Remove(entry.name); removed) {
      logger::Printf("service.disc.validate => un-registered stopped or invalid service => {}",
                     quote::Quote(service->name));
    } else {
      logger::Printf("service.disc.validate => unable to un-register service {} => {}", quote::Quote(service->name),
                     removed.error());
    }
  }
  // A record that could not be deleted is only logged; errors come back just from opening or
  // listing the folder.
  return {};
}

errors::Status Discovery::UnRegister(const Service& service) const {
  if (null_) return errors::Fail(kErrNotimplemented);
  if (auto ok = internal::CheckName(service.name); !ok) return ok;
  if (in_brand_folder_) {
    ZARVO_ASSIGN_OR_RETURN(const auto folder, localpath::NewFromPublicString(datadir_));
    return internal::RemoveFromBrandFolder(folder, service);
  }
  if (!user_sid_.empty()) {
    ZARVO_ASSIGN_OR_RETURN(const auto folder, OpenFolder());
    // Goes by name alone: pid and port are not compared, so a record that another process has
    // since published under this name is deleted too.
    return folder.Remove(Lower(service.name));
  }
  return fs::Remove(service.path(datadir_));
}

errors::Status Discovery::Register(std::string_view name, std::int64_t pid, std::int64_t port) const {
  if (null_) return errors::Fail(kErrNotimplemented);
  const Service service{std::string(name), pid, port};
  auto folder = localpath::NewFromPublicString(datadir_);
  if (!folder) return errors::Fail(folder.error());
  // Only a plain folder is made here. SaveInBrandFolder creates the brand's one itself, with its
  // protected record from the start.
  if (!in_brand_folder_ && user_sid_.empty()) {
    if (auto made = fs::MkdirAll(folder->ToFilesystemPath()); !made) return made;
  }
  // The brand flag is tested before the user's SID, as in UnRegister, so a record is removed the
  // same way it was written. OpenFolder() runs only when the last branch is chosen.
  auto saved = in_brand_folder_     ? internal::SaveInBrandFolder(*folder, service)
               : user_sid_.empty() ? service.save(datadir_)
                                   : SaveInFolder(OpenFolder(), service);
  if (!saved) {
    logger::Printf("Error saving service {}", saved.error());
    return saved;
  }
  logger::Printf("announced {} on pid {} port {}", internal::Join(datadir_, name), pid, port);
  return {};
}

}  // namespace servicediscovery
