// The service's lifecycle: Init, Start, Stop and the clean-up list.
#include "pkg/vss/service/rpcserver.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>

#include "pkg/vss/credentials/credentials.h"
#include "pkg/vss/credentials/setting.h"
#include "pkg/vss/service/copy/snapshot_copy.h"
#include "pkg/vss/vss.h"
#include "platform/knownfolder.h"
#include "platform/process.h"
#include "platform/vss.h"
#include "update/windows/zarvoupdate/logging/logging.h"
#include "whitelabels/current.h"

namespace vssservice {

namespace {

// Serves the calls of the service. gRPC would turn an exception thrown by a
// call into the status "Unexpected error in RPC handling" and carry on; an
// unrecoverable error ends the program instead.
class GuardedCalls final : public vssproto::UnimplementedZarvoVSSServer {
 public:
  explicit GuardedCalls(RpcServer& server) : server_(server) {}

  grpc::Status Ping(grpc::ServerContext* context, const vssapi::PingRequest* request,
                    vssapi::PingResponse* response) override {
    return Guarded([&] { return server_.Ping(context, request, response); });
  }
  grpc::Status CopyFile(grpc::ServerContext* context, const vssapi::CopyFileRequest* request,
                        vssapi::CopyFileResponse* response) override {
    return Guarded([&] { return server_.CopyFile(context, request, response); });
  }

 private:
  template <typename Call>
  static grpc::Status Guarded(const Call& call) {
    try {
      return call();
    } catch (const std::exception& error) {
      EndWithUnrecoverable(error.what());
    } catch (...) {
      EndWithUnrecoverable("an exception of unknown type");
    }
  }

  RpcServer& server_;
};

}  // namespace

void EndWithUnrecoverable(std::string_view what) {
  logger::Printf("unrecoverable error: {}", what);
  // At once: no clean-up runs while other calls may still be in progress.
  std::_Exit(0);
}

bool WantsStdoutLog(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    std::string lowered = arg;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered == "stdoutlog") return true;
  }
  return false;
}

RpcServer::~RpcServer() {
  if (started_ || !on_exit_.empty()) (void)Stop();
}

void RpcServer::OnExitDo(std::function<void()> fn) { on_exit_.push_back(std::move(fn)); }

void RpcServer::RunOnExit() {
  std::vector<std::function<void()>> list;
  list.swap(on_exit_);
  for (auto& fn : list) fn();
}

errors::Status RpcServer::Init(const platform::service::Environment& env) {
  service_env_ = env;
  if (WantsStdoutLog(platform::process::GetCommandLineArgs())) return {};
  // Lines of this log carry the time to the second, behind "pid:<pid> ".
  logger::SetTimeToTheSecond(true);
  OnExitDo(logging::SetupLogging(kLogFileName, whitelabels::CurrentConfig().ProgramDataPath(), ""));
  return {};
}

errors::Status RpcServer::Start() {
  // Start and Stop run on the same thread, so this pairs with the
  // CoUninitialize in the clean-up list. Only S_OK is balanced: S_FALSE
  // (already initialised) counts as a failure here.
  const platform::HRESULT hr = platform::CoInitializeEx(platform::kCoinitApartmentThreaded);
  if (hr == platform::kS_OK) {
    OnExitDo([] { platform::CoUninitialize(); });
  } else {
    if (hr == platform::kS_FALSE) platform::CoUninitialize();  // balances this call only
    logger::Printf("vss:error on ole-init => {}", platform::vss::HResultError(hr));
  }

  if (auto loaded = vss::LoadVssApi(); !loaded) logger::Printf("Error init vss {}", loaded.error());

  if (auto installed = credentials::InstallFromSetting(); !installed) return installed;

  ZARVO_ASSIGN_OR_RETURN(auto listening, StartListening(NewTcpListener));
  auto [address, stop] = std::move(listening);
  OnExitDo(std::move(stop));
  logger::Printf("Listening on {}", address);
  started_ = true;
  return {};
}

errors::Result<std::pair<std::string, std::function<void()>>> RpcServer::StartListening(const ListenFunc& listen) {
  ZARVO_ASSIGN_OR_RETURN(auto tls, credentials::ServerOption());
  grpc::ServerBuilder builder;
  if (!calls_) calls_ = std::make_unique<GuardedCalls>(*this);
  vssproto::RegisterZarvoVSSServer(builder, calls_.get());
  auto listening = listen(builder, tls, [this](int port) { listen_port_.store(port); });
  if (!listening) {
    listen_port_.store(0);
    return errors::Fail(listening.error().Wrap("listenFunc"));
  }
  conn_ = listening->listener;

  auto stopping = std::make_shared<std::atomic<bool>>(false);
  auto server = conn_;
  auto serve = std::make_shared<std::thread>([server, stopping] {
    server->server->Wait();
    if (stopping->load()) {
      logger::Printf("api.grpc.exit ok");
    } else {
      logger::Printf("api.grpc.serve.err => {}", "the server stopped without a stop request");
    }
  });
  auto remove = std::move(listening->remove);
  auto stop = [server, stopping, serve, remove] {
    stopping->store(true);
    server->server->Shutdown();  // no deadline: calls in progress run to their end
    if (serve->joinable()) serve->join();
    if (remove) remove();
  };
  return std::pair{server->Addr(), std::function<void()>(std::move(stop))};
}

errors::Status RpcServer::Stop() {
  if (started_) {
    started_ = false;
    // The socket belongs to the gRPC server and closes with its shutdown in
    // the clean-up list; here the service lets go of it.
    conn_.reset();
  }
  RunOnExit();
  return {};
}

grpc::Status RpcServer::Ping(grpc::ServerContext*, const vssapi::PingRequest*, vssapi::PingResponse*) {
  return grpc::Status::OK;
}

errors::Status RpcServer::DoVssCopy(std::string_view source, std::string_view destination) const {
  std::function<void(std::string_view)> steps;
  if (verbose_) steps = [this](std::string_view line) { Printf("{}", line); };
  return vsscopy::DoVssCopy(source, destination, steps);
}

}  // namespace vssservice
