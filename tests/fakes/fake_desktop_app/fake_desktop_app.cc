// A stand-in desktop application: serves the desktop RPC service on
// 127.0.0.1 (an ephemeral port), publishes its "windowsapp" discovery record,
// answers as told, records every call and exits once asked to shut down.
//
//   fake_desktop_app [--discovery-dir <Windows folder>] [--calls <host file>]
//                    [--version V] [--query-ok] [--query-force] [--was-active]
//                    [--delay-ms N] [--fail <Method>]...
//
// --discovery-dir: the folder of the record (default: the running user's
//   discovery folder from the registry).
// --calls: each call appends {"method":"<Method>","request":{...}} as one
//   JSON line (the request in protobuf's JSON form).
// --delay-ms: every call waits this long before it answers.
// --fail: that method answers with status INTERNAL "told to fail".
// On Shutdown it answers, removes its record and exits with code 0.
// Startup failures are written to standard error; the exit code is then 2.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>
#include <nlohmann/json.hpp>

#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/process.h"
#include "windowsapp.grpc.pb.h"

namespace {

struct Options {
  std::string discovery_dir;
  std::string calls;
  std::string version = "1.0.0.0";
  bool query_ok = false;
  bool query_force = false;
  bool was_active = false;
  int delay_ms = 0;
  std::set<std::string> fail;
};

class App final : public windowsapp::ZarvoDesktopRpcApp::Service {
 public:
  explicit App(Options options) : options_(std::move(options)) {}

  void WaitForShutdown() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return shutdown_; });
  }

  grpc::Status Ping(grpc::ServerContext*, const windowsapp::PingRequest* request,
                    windowsapp::PingResponse* reply) override {
    reply->set_messageecho(request->message());
    return Answer("Ping", *request);
  }
  grpc::Status NewZarvoUpdateVersionAvailable(grpc::ServerContext*,
                                              const windowsapp::NewZarvoUpdateVersionAvailableRequest* request,
                                              windowsapp::NewZarvoUpdateVersionAvailableResponse*) override {
    return Answer("NewZarvoUpdateVersionAvailable", *request);
  }
  grpc::Status NewVersionAvailable(grpc::ServerContext*, const windowsapp::NewVersionAvailableRequest* request,
                                   windowsapp::NewVersionAvailableResponse*) override {
    return Answer("NewVersionAvailable", *request);
  }
  grpc::Status VersionCheckCompleted(grpc::ServerContext*, const windowsapp::VersionCheckCompletedRequest* request,
                                     windowsapp::VersionCheckCompletedResponse*) override {
    return Answer("VersionCheckCompleted", *request);
  }
  grpc::Status QueryShutdown(grpc::ServerContext*, const windowsapp::QueryShutdownRequest* request,
                             windowsapp::QueryShutdownResponse* reply) override {
    reply->set_ok(options_.query_ok);
    reply->set_force(options_.query_force);
    return Answer("QueryShutdown", *request);
  }
  grpc::Status Shutdown(grpc::ServerContext*, const windowsapp::ShutdownRequest* request,
                        windowsapp::ShutdownResponse* reply) override {
    reply->set_wasactive(options_.was_active);
    auto status = Answer("Shutdown", *request);
    if (status.ok()) {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
      done_.notify_all();
    }
    return status;
  }
  grpc::Status GetVersion(grpc::ServerContext*, const windowsapp::GetVersionRequest* request,
                          windowsapp::GetVersionResponse* reply) override {
    reply->set_version(options_.version);
    return Answer("GetVersion", *request);
  }
  grpc::Status GetSyncFolderInfo(grpc::ServerContext*, const windowsapp::GetSyncFolderInfoRequest* request,
                                 windowsapp::GetSyncFolderInfoResponse* reply) override {
    reply->set_folderpath("C:\\Users\\Shared\\Sync");
    reply->set_foldername("Sync");
    return Answer("GetSyncFolderInfo", *request);
  }
  grpc::Status ProtocolInvoke(grpc::ServerContext*, const windowsapp::ProtocolInvokeRequest* request,
                              windowsapp::ProtocolInvokeResponse*) override {
    return Answer("ProtocolInvoke", *request);
  }
  grpc::Status OtherInstanceStarted(grpc::ServerContext*, const windowsapp::OtherInstanceStartedRequest* request,
                                    windowsapp::OtherInstanceStartedRespone*) override {
    return Answer("OtherInstanceStarted", *request);
  }
  grpc::Status StartupPreference(grpc::ServerContext*, const windowsapp::StartupPreferenceRequest* request,
                                 windowsapp::StartupPreferenceResponse*) override {
    return Answer("StartupPreference", *request);
  }

 private:
  // Records the call, waits as told and gives the status to answer with.
  grpc::Status Answer(const std::string& method, const google::protobuf::Message& request) {
    if (!options_.calls.empty()) {
      std::string json;
      google::protobuf::util::JsonPrintOptions print;
      print.preserve_proto_field_names = true;
      (void)google::protobuf::util::MessageToJsonString(request, &json, print);
      nlohmann::ordered_json line{{"method", method}, {"request", nlohmann::json::parse(json)}};
      std::lock_guard lock(mutex_);
      std::ofstream(options_.calls, std::ios::app) << line.dump() << '\n';
    }
    if (options_.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.delay_ms));
    if (options_.fail.contains(method)) return {grpc::StatusCode::INTERNAL, "told to fail"};
    return grpc::Status::OK;
  }

  const Options options_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool shutdown_ = false;
};

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--discovery-dir" && has_value) options.discovery_dir = argv[++i];
    else if (arg == "--calls" && has_value) options.calls = argv[++i];
    else if (arg == "--version" && has_value) options.version = argv[++i];
    else if (arg == "--delay-ms" && has_value) options.delay_ms = std::stoi(argv[++i]);
    else if (arg == "--fail" && has_value) options.fail.insert(argv[++i]);
    else if (arg == "--query-ok") options.query_ok = true;
    else if (arg == "--query-force") options.query_force = true;
    else if (arg == "--was-active") options.was_active = true;
    else {
      std::fprintf(stderr, "fake_desktop_app: unknown argument %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) return 2;
  servicediscovery::Discovery discovery = servicediscovery::NewWithDatadir(options.discovery_dir);
  if (options.discovery_dir.empty()) {
    auto found = servicediscovery::New();
    if (!found) {
      std::fprintf(stderr, "fake_desktop_app: %s\n", found.error().Message().c_str());
      return 2;
    }
    discovery = *found;
  }

  App app(options);
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&app);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::fprintf(stderr, "fake_desktop_app: cannot serve on 127.0.0.1\n");
    return 2;
  }
  const servicediscovery::Service record{"windowsapp", platform::process::GetCurrentProcessId(), port};
  if (auto registered = discovery.Register(record.name, record.pid, record.port); !registered) {
    std::fprintf(stderr, "fake_desktop_app: %s\n", registered.error().Message().c_str());
    return 2;
  }

  app.WaitForShutdown();
  // Lets the Shutdown reply go out before the server stops.
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  (void)discovery.UnRegister(record);
  return 0;
}
