// Service discovery: components of the desktop client that serve on a
// loopback port publish a record file, one per component, in a discovery
// folder; other processes find the port by reading the record and checking
// that the process that wrote it still runs.
//
// Each Windows user has a discovery folder of their own, named by the value
// "DataDir" of the key <user hive>\<brand root>\Services\WhereAreYou.
//
// A record's file lies directly in the folder and is named after the
// component's name in lower case, without extension. Readers trust a record
// only when its Name is one path component whose lower case is the file's
// name; they delete only the file they read, never a path built from what a
// record says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/folder.h"

namespace whitelabels {
class Whitelabel;
}

namespace servicediscovery {

// "Not implemented on this platform": what every operation of a null
// Discovery returns.
extern const errors::Error kErrNotimplemented;

// The discovery record. Its file holds compact JSON: {"Name":"vss","Pid":12,"Port":5000},
// with "Port" left out when it is 0.
struct Service {
  std::string name;
  std::int64_t pid = 0;
  std::int64_t port = 0;

  bool operator==(const Service&) const = default;

  // The record's file in `folder`: the folder joined with the Name in
  // Unicode lower case ('\' separators). Never fails.
  [[nodiscard]] std::string path(std::string_view folder) const;

  // Writes the record into `folder`, replacing an earlier one whole
  // (SafeReplaceFile). Fails with "invalid service name %q" when Name is not
  // one path component, else with SafeReplaceFile's error.
  [[nodiscard]] errors::Status save(std::string_view folder) const;
};

// The record's JSON text, compact, keys in the order Name, Pid, Port. Never fails.
[[nodiscard]] std::string Encode(const Service& service);
// A record from JSON: an object whose "Name" is a string and whose "Pid" and
// "Port" are integers (each may be missing; other keys are ignored; keys are
// matched without regard to the case of A-Z). Fails with "decode service
// record: <why>", <why> being the error of jsonparse::Parse for text it
// refuses. Never throws.
[[nodiscard]] errors::Result<Service> Decode(std::string_view json);

// Replaces the file at `path` with `data` so that a reader finds the old
// content or the new, never a part and never nothing: writes "<path>.tmp"
// (created or truncated; no read-only attribute), closes it and renames it
// over `path`. Fails with the first error of open, write, close or rename,
// or with "Invalid write: <written> != <length>" when the write stopped
// short (a full volume); the target is then left as it was.
[[nodiscard]] errors::Status SafeReplaceFile(std::string_view path, std::string_view data);

// A discovery over one folder (Windows form, '\' separators). A
// default-constructed Discovery is the null discovery, on which every
// operation returns ErrNotimplemented.
class Discovery {
 public:
  Discovery() = default;

  [[nodiscard]] bool IsNull() const { return null_; }
  // The folder ("" for the null discovery).
  [[nodiscard]] const std::string& Datadir() const { return datadir_; }

  // The record of a live component. Reads the file of `name` in lower case
  // and decodes it; a read or decode error is returned as is (a missing
  // record: the file system's not-found error), and a record whose Name does
  // not match its file is refused with "service record %s holds the name %q"
  // and left alone. The recorded process counts as alive when it can be
  // opened for SYNCHRONIZE | READ_CONTROL | PROCESS_QUERY_INFORMATION or the
  // open is denied (it belongs to another account). When it is gone, the
  // record file read is deleted (a deletion error is ignored), the line
  // "service.disc => Found process (%s:%d), but pid seems dead %s" is logged,
  // and the error "OpenProcess: <cause>" returned. A name that is not one
  // path component fails with "invalid service name %q".
  [[nodiscard]] errors::Result<Service> Find(std::string_view name) const;

  // Deletes the records of processes that are gone, each logged as
  // "service.disc.validate => un-registered stopped or invalid service => %q"
  // or, when the deletion fails, "service.disc.validate => unable to
  // un-register service %q => %s" (the record's Name quoted by quote::Quote).
  // Folders, unreadable or undecodable files
  // and records whose Name does not match their file are left alone,
  // silently. Fails only when the folder cannot be listed (that error).
  [[nodiscard]] errors::Status Validate() const;

  // Deletes the record file of `service` (its Name in lower case; for a
  // discovery made by NewInBrandFolder, by handle in the folder opened
  // without following a link). Fails with the deletion's error (or the
  // open's), or "invalid service name %q" when Name is not one path
  // component.
  [[nodiscard]] errors::Status UnRegister(const Service& service) const;

  // Publishes {name, pid, port}: makes the folder with its missing parents and
  // saves the record (Service::save; for a discovery made by
  // NewInBrandFolder, by handle: internal::SaveInBrandFolder), then logs "announced <folder>\<name> on
  // pid <pid> port <port>" (the name in the caller's case). Fails with the
  // error of reading the folder as a path or creating it, or of the save
  // (logged first as "Error saving service <error>").
  [[nodiscard]] errors::Status Register(std::string_view name, std::int64_t pid, std::int64_t port) const;

 private:
  friend Discovery NewWithDatadir(std::string_view folder);
  friend Discovery NewInBrandFolder(const localpath::LPath& folder);
  friend Discovery NewForUser(const localpath::LPath& folder, std::string_view sid);
  // The folder, opened through no link (for a user's discovery made by
  // NewForUser, as userfolder::Open judges it).
  [[nodiscard]] errors::Result<platform::fs::Folder> OpenFolder() const;
  std::string datadir_;
  bool null_ = true;
  bool in_brand_folder_ = false;
  std::string user_sid_;  // set by NewForUser
};

// A discovery over `folder`; nothing is read, checked or created. Never fails.
[[nodiscard]] Discovery NewWithDatadir(std::string_view folder);

// The discovery folder `folder` of the user `sid`, for a run of another
// account (SYSTEM, elevated) that reads, prunes or writes that user's records:
// every operation opens the folder through userfolder::Open, so that it works
// only in a folder of the user's own profile on a fixed drive, reached through
// no link and owned by that user; any other folder is refused with that
// function's error (kErrNotUsersOwn as its cause), and a missing one, or one
// this account may not open, gives the open's error. Find and Validate then
// work as for NewWithDatadir; UnRegister deletes the record in the opened
// folder; Register creates nothing but the record: "<name>.tmp" created
// exclusively in the opened folder (one left there is deleted first), written
// and renamed over the record. Nothing is read, checked or created here.
// Never fails.
[[nodiscard]] Discovery NewForUser(const localpath::LPath& folder, std::string_view sid);

// A discovery over `folder`, a folder of the brand's ProgramData folder
// (GetSystemwideServiceDiscovery), which every user may write: Register and
// UnRegister work there by handle, never through a link, as SYSTEM or
// elevated runs do. Nothing is read, checked or created here. Never fails.
[[nodiscard]] Discovery NewInBrandFolder(const localpath::LPath& folder);

// The current user's discovery: the folder named by "DataDir" of
// HKCU\<brand root>\Services\WhereAreYou, created with its missing parents.
// Fails with "OpenKey <key path>: <cause>", "GetStringValue: <cause>" or
// "MkdirAll: <cause>".
[[nodiscard]] errors::Result<Discovery> New();

// Writes the current user's discovery key: "zarvoupdate" = the running
// executable's path, "DataDir" = `folder`, both REG_SZ, creating the key when
// missing. Fails with the first error of creating the key, finding the
// executable's path or setting a value.
[[nodiscard]] errors::Status SetRegistryRoot(std::string_view folder);

// The same under HKEY_USERS\<sid> (needs an elevated or SYSTEM process for
// another user). The SID must have the form S-1-<digits>(-<digits>)+ (else
// "invalid SID %q", before anything is touched); the user name is not used.
[[nodiscard]] errors::Status SetForUser(std::string_view sid, std::string_view user_name, std::string_view folder);

// The port of an address "host:port": the text after the last ':' as a
// base-10 signed 32-bit integer ("[::1]:443" gives 443). Fails with "invalid
// addr. expected host:port" when the text holds no ':', and with
// "strconv.ParseInt: parsing \"<text>\": invalid syntax" or "...: value out of
// range" when the last part is no such number.
[[nodiscard]] errors::Result<std::int32_t> ParsePort(std::string_view address);

// The machine-wide discovery folder of the brand: its ProgramData folder
// joined with "ServiceDiscovery" ("/ServiceDiscovery" when the ProgramData
// folder cannot be found). Never fails.
[[nodiscard]] localpath::LPath GetSystemwideServiceDiscovery(const whitelabels::Whitelabel& brand);

// The key below a user hive that holds the discovery values:
// "<brand root>\Services\WhereAreYou".
[[nodiscard]] std::string KeyPath();

}  // namespace servicediscovery
