// The shadow-copy service: one object that is at once the program the
// Windows-service wrapper drives (Init, Start, Stop) and the implementation
// of vssapi.ZarvoVSS (Ping, CopyFile) served over TLS on 127.0.0.1.
//
// Threads: Init, Start and Stop run on the lifecycle thread; gRPC serves each
// call on a worker of its own, and calls read nothing but `verbose`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/errors/errors.h"
#include "pkg/logger/logger.h"
#include "pkg/rpc/vss/proto/server.h"
#include "pkg/vss/service/listener.h"
#include "platform/svcrun.h"

namespace vssservice {

// The service's name given to the wrapper.
inline constexpr const char* kServiceName = "ZarvoVSS";
// The log file in the brand's ProgramData folder.
inline constexpr const char* kLogFileName = "zarvo-vss.log";

class RpcServer final : public vssproto::UnimplementedZarvoVSSServer, public platform::service::Program {
 public:
  RpcServer() = default;
  // Runs Stop when the object goes while started or with clean-up pending.
  ~RpcServer() override;
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Keeps the environment; unless an argument of the command line (the
  // program included) is "stdoutlog" in any letter case, sends the process
  // log to the rotating file kLogFileName in the brand's ProgramData folder,
  // lines prefixed "pid:<pid> " and the date and time to the second, and
  // registers the file's close. Never fails.
  [[nodiscard]] errors::Status Init(const platform::service::Environment& env) override;

  // Initialises COM on this thread as a single-threaded apartment (a result
  // other than S_OK is logged as "vss:error on ole-init => <error>" and
  // registers no uninitialisation), loads vssapi.dll (a failure is logged as
  // "Error init vss <error>" and retried by each copy request), installs the
  // TLS identity from the per-machine setting (made when missing), starts
  // listening (StartListening with NewTcpListener), registers the stop of the
  // server and logs "Listening on 127.0.0.1:<port>". Fails with the error of
  // the setting, the TLS option or the listener; what was done before stays
  // registered for Stop.
  [[nodiscard]] errors::Status Start() override;

  // Runs the clean-up list in the order of registration and empties it; after
  // a complete start that is: close the log file, CoUninitialize, stop the
  // server gracefully (calls in progress run to their end) and delete the
  // discovery record. A second Stop does nothing. Never fails.
  [[nodiscard]] errors::Status Stop() override;

  // Appends a function to the clean-up list that Stop runs.
  void OnExitDo(std::function<void()> fn);

  // Creates the gRPC server with the TLS option (credentials::ServerOption,
  // its error unchanged), registers this object as vssapi.ZarvoVSS (an
  // unrecoverable error inside a call ends the program: EndWithUnrecoverable,
  // never a status), calls
  // `listen` (its error wrapped with "listenFunc"; the port it binds is
  // ListenPort from then on), keeps the listener and
  // starts the serve task, which waits for the server to end and then logs
  // "api.grpc.exit ok" (or "api.grpc.serve.err => <why>" when it ended without
  // a stop). Returns the listener's address and the stop function: set the
  // stopping flag, shut the server down gracefully, wait for the serve task,
  // remove the discovery record.
  [[nodiscard]] errors::Result<std::pair<std::string, std::function<void()>>> StartListening(
      const ListenFunc& listen);

  // The verbose log: one line each, only when `verbose` is set.
  template <typename... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) const {
    if (verbose_) logger::Printf(format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Println(const Args&... args) const {
    if (!verbose_) return;
    std::vector<std::string> parts{fmt::format("{}", args)...};
    logger::Print(fmt::format("{}", fmt::join(parts, " ")));
  }

  // Answers with an empty response; logs nothing.
  grpc::Status Ping(grpc::ServerContext* context, const vssapi::PingRequest* request,
                    vssapi::PingResponse* response) override;

  // Copies one file out of a fresh shadow copy of its volume after checking
  // the request (see copyrequest.cc for the steps and their error texts).
  // Fails with INVALID_ARGUMENT when a path is not a full path of a drive
  // within Windows' length (CheckRequestPath), with PERMISSION_DENIED when
  // the calling process may not read the source or write the destination
  // (CheckCallerMayCopy), with status code 2 (Unknown)
  // and the error's text otherwise, or with the zerror status 412 when the
  // temporary folder's free space may not be queried.
  grpc::Status CopyFile(grpc::ServerContext* context, const vssapi::CopyFileRequest* request,
                        vssapi::CopyFileResponse* response) override;

  // The snapshot copy of one file (vsscopy::DoVssCopy), its step lines
  // going to Printf. Fails with that procedure's error.
  [[nodiscard]] errors::Status DoVssCopy(std::string_view source, std::string_view destination) const;

  // The port the server listens on (0 until StartListening has its
  // listener). Read by the calls.
  [[nodiscard]] int ListenPort() const { return listen_port_.load(); }

 private:
  void RunOnExit();

  // What the gRPC server calls: this object's methods, each guarded so that
  // an unrecoverable error inside a call ends the program.
  std::unique_ptr<vssproto::UnimplementedZarvoVSSServer> calls_;
  std::shared_ptr<Listener> conn_;
  bool started_ = false;
  platform::service::Environment service_env_;
  std::vector<std::function<void()>> on_exit_;
  bool verbose_ = false;
  std::atomic<int> listen_port_{0};
};

// Ends the program on an unrecoverable error (a broken precondition, inside
// a call or anywhere else): logs "unrecoverable error: <what>" and ends the
// process at once with exit code 0, the program's code in every case. Under
// the service manager the service is then seen stopped with
// ERROR_PROCESS_ABORTED.
[[noreturn]] void EndWithUnrecoverable(std::string_view what);

// True when some argument, lowered, is exactly "stdoutlog".
[[nodiscard]] bool WantsStdoutLog(const std::vector<std::string>& args);

}  // namespace vssservice
