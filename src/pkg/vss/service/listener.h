// The loopback listener of the shadow-copy service and its discovery record.
//
// gRPC C++ binds the listening socket itself when the server is built
// (AddListeningPort with port 0 reports the port the system chose), so the
// listener here is that bound port of a started server: making the listener
// builds and starts the gRPC server, and the socket closes with the server's
// shutdown.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "base/errors/errors.h"

namespace vssservice {

// A started gRPC server and the loopback port it listens on.
struct Listener {
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  // "127.0.0.1:<port>". Never fails.
  [[nodiscard]] std::string Addr() const;
};

// What a listen function gives: the listener, and the function that removes
// what the listen published (the discovery record).
struct Listening {
  std::shared_ptr<Listener> listener;
  std::function<void()> remove;
};

// Called with the port as soon as it is bound, before the port is published.
using BoundFunc = std::function<void(int port)>;

// Binds the services registered with `builder` under `credentials` and starts
// serving; see NewTcpListener.
using ListenFunc = std::function<errors::Result<Listening>(
    grpc::ServerBuilder& builder, const std::shared_ptr<grpc::ServerCredentials>& credentials,
    const BoundFunc& bound)>;

// Listens on 127.0.0.1 with a port chosen by the system, tells `bound` the
// port (so that calls can be checked from the first one on) and publishes the
// machine-wide discovery record "vss" {"Name","Pid","Port"} in the brand's
// ProgramData\ServiceDiscovery folder. The removal function deletes that
// record (ignoring a deletion error). Fails with "Listen: <why>" when the
// server cannot bind or start, or "NewWithDatadir: <why>" (the record could
// not be written); on failure the server is shut down and nothing stays
// published.
[[nodiscard]] errors::Result<Listening> NewTcpListener(grpc::ServerBuilder& builder,
                                                       const std::shared_ptr<grpc::ServerCredentials>& credentials,
                                                       const BoundFunc& bound);

}  // namespace vssservice
