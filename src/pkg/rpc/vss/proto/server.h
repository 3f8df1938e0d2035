// Server side of vssapi.ZarvoVSS over the generated service code.
#pragma once

#include <grpcpp/server_builder.h>

#include "vss.grpc.pb.h"

namespace vssproto {

// The default implementation: each method fails with status code 12
// (Unimplemented) and "method <Name> not implemented". The service derives
// from it and overrides what it answers, so that a method added to the schema
// keeps an answer.
class UnimplementedZarvoVSSServer : public vssapi::ZarvoVSS::Service {
 public:
  grpc::Status Ping(grpc::ServerContext* context, const vssapi::PingRequest* request,
                    vssapi::PingResponse* response) override;
  grpc::Status CopyFile(grpc::ServerContext* context, const vssapi::CopyFileRequest* request,
                        vssapi::CopyFileResponse* response) override;
};

// Registers the implementation with the builder under "vssapi.ZarvoVSS" (the
// method paths "/vssapi.ZarvoVSS/Ping" and "/vssapi.ZarvoVSS/CopyFile").
// `service` must outlive the server. Does not fail.
void RegisterZarvoVSSServer(grpc::ServerBuilder& builder, UnimplementedZarvoVSSServer* service);

}  // namespace vssproto
