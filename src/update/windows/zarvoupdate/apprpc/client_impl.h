// The state behind apprpc::Client (private to the package).
#pragma once

#include <chrono>
#include <memory>

#include <grpcpp/grpcpp.h>

#include "platform/process.h"
#include "update/windows/zarvoupdate/apprpc/apprpc.h"
#include "windowsapp.grpc.pb.h"

namespace apprpc {

struct Client::Impl {
  std::shared_ptr<grpc::Channel> client_conn;                  // null once closed
  std::unique_ptr<windowsapp::ZarvoDesktopRpcApp::Stub> conn;  // null once closed
  std::chrono::milliseconds timeout = kCallTimeout;
  // The application's process, opened when the client was made.
  std::shared_ptr<const platform::process::Process> process;
};

}  // namespace apprpc
