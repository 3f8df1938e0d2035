/*
 * Supplies the failing default answers for Ping and CopyFile, and attaches an implementation to a
 * server builder.
 */
#include "pkg/rpc/vss/proto/server.h"

namespace vssproto {

grpc::Status UnimplementedZarvoVSSServer::Ping(grpc::ServerContext*, const vssapi::PingRequest*,
                                               vssapi::PingResponse*) {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "method Ping not implemented");
}

grpc::Status UnimplementedZarvoVSSServer::CopyFile(grpc::ServerContext*, const vssapi::CopyFileRequest*,
                                                   vssapi::CopyFileResponse*) {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "method CopyFile not implemented");
}

void RegisterZarvoVSSServer(grpc::ServerBuilder& builder, UnimplementedZarvoVSSServer* service) {
  // The builder stores the pointer without taking ownership; registration has to come before
  // BuildAndStart.
  builder.RegisterService(service);
}

}  // namespace vssproto
