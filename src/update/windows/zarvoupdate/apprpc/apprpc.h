// The updater's client of the local service that every running desktop UI
// application serves: found through the user's "windowsapp" discovery record,
// reached as plaintext gRPC on 127.0.0.1, one unary call per operation, each
// with a deadline of kCallTimeout. Nothing is retried.
//
// A record is trusted only when the process listening on its port is the
// record's Pid and runs as the user whose record it is; otherwise that user
// has no running application.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/errors.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/process.h"

namespace apprpc {

// "No running windowsapp": no record, a record whose process is gone, or a
// record that does not name the listener on its port as its user's process.
// Recognised by identity (Error::Is).
extern const errors::Error kErrNoRunningApp;

// The name of the application's discovery record.
inline constexpr std::string_view kRecordName = "windowsapp";

// The deadline of every call.
inline constexpr std::chrono::seconds kCallTimeout{10};

// The application's synchronisation folder and its display name.
struct ShellFolderInfo {
  std::string path;
  std::string name;
};

// One connection to one running application. Calls are made one after the
// other; a Client is not shared between threads.
class Client {
 public:
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Every call fails with the call's error unchanged (no connection, the
  // deadline passed, an error status, a method the application lacks), in
  // the form "rpc error: code = <Code> desc = <message>"; failures are not
  // logged.

  // ProtocolInvoke with `args` as Message.
  [[nodiscard]] errors::Status DoProtocolProxy(std::string_view args);
  [[nodiscard]] errors::Status NewZarvoUpdateVersionAvailable(std::string_view version);
  [[nodiscard]] errors::Status NewVersionAvailable(std::string_view version);
  [[nodiscard]] errors::Status VersionCheckCompleted(std::string_view version, bool has_new_version);
  // The reply's (Ok, Force); on success logs "QueryShutdown: <reply as text>".
  [[nodiscard]] errors::Result<std::pair<bool, bool>> QueryShutdown();
  // The reply's WasActive. On success the connection is closed and every
  // later call fails; on failure it stays open.
  [[nodiscard]] errors::Result<bool> Shutdown();
  // GetVersion: the reply's Version.
  [[nodiscard]] errors::Result<std::string> Version();
  // GetSyncFolderInfo: Path = FolderPath, Name = FolderName.
  [[nodiscard]] errors::Result<ShellFolderInfo> GetShellFolderInfo();
  // StartupPreference with `enabled`.
  [[nodiscard]] errors::Status NotifyStartupPreference(bool enabled);
  // Closes the connection; later calls fail. Never fails today (gRPC's close
  // reports nothing).
  [[nodiscard]] errors::Status Close();

  // The deadline of each call from now on (tests; kCallTimeout by default).
  void SetCallTimeout(std::chrono::milliseconds timeout);

  // The application's process (the record's Pid, found listening on its
  // port), opened with query-limited-information and synchronize rights when
  // the client was made; it stays bound to that process after Shutdown or
  // Close, also when its id is reused. Never null.
  [[nodiscard]] std::shared_ptr<const platform::process::Process> AppProcess() const;

  // The connection's state, known to the package's own sources only.
  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  friend errors::Result<Client> NewForUser(const servicediscovery::Discovery&, std::string_view);
  std::unique_ptr<Impl> impl_;
};

// The application of the user running this process: that user's discovery
// (servicediscovery::New, whose error is returned unchanged) and their SID.
// Fails with ErrNoRunningApp as NewForUser, or with the error of reading the
// process's identity.
[[nodiscard]] errors::Result<Client> New();

// The application of the user `sid` whose discovery folder is `datadir`
// (Windows form, made a path by localpath::NewFromPublicString, whose error
// is returned); no registry is read. The folder is used only as a folder of that user's own
// (servicediscovery::NewForUser, userfolder::Open): any other is refused with
// that error (kErrNotUsersOwn as its cause) and nothing in it is read or
// deleted. A SID not of the form S-1-<digits>(-<digits>)+ is refused with
// winsid's error before anything is read. Otherwise as NewForUser.
[[nodiscard]] errors::Result<Client> NewWithDatadir(std::string_view datadir, std::string_view sid);

// The client of the application whose "windowsapp" record `discovery` holds,
// which must run as `sid`. Fails with Discovery::Find's error when it refused
// the folder as not the user's own (userfolder::kErrNotUsersOwn), with
// ErrNoRunningApp when the record cannot be found otherwise (Find's error
// dropped), when no process listens
// on 127.0.0.1:<Port>, when that process is not the record's Pid or does not
// run as `sid` (or cannot be opened for query-limited information and
// synchronize, or asked who it runs as). The connection is made by
// the first call, not here.
[[nodiscard]] errors::Result<Client> NewForUser(const servicediscovery::Discovery& discovery, std::string_view sid);

}  // namespace apprpc
