// A zerror record sent as a call's status reaches the shadow-copy client over
// TLS and is recovered there; the running service cannot be made to refuse
// the free-space query on this machine, so a stand-in server answers.
#include <gtest/gtest.h>

#include <grpcpp/client_context.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "pkg/rpc/vss/client.h"
#include "pkg/rpcerror/rpcerror.h"
#include "pkg/vss/credentials/credentials.h"
#include "pkg/vss/credentials/identity.h"
#include "vss.grpc.pb.h"

namespace e2e {
namespace {

// Refuses every copy as the service refuses one whose free-space query is denied.
class RefusingService : public vssapi::ZarvoVSS::Service {
  grpc::Status CopyFile(grpc::ServerContext*, const vssapi::CopyFileRequest*, vssapi::CopyFileResponse*) override {
    return rpcerror::Error(412);
  }
};

TEST(ZerrorStatusTest, FreeSpaceRefusalReachesTheClientAsADecodableRecord) {
  auto identity = credentials::Generate("Zarvo Test", {"Zarvo Test", "Street 1", "Oslo", "0150", "NO"});
  ASSERT_TRUE(identity) << identity.error().Message();
  credentials::Install(*identity);
  auto tls = credentials::ServerOption();
  ASSERT_TRUE(tls) << tls.error().Message();
  RefusingService refusing;
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", *tls, &port);
  builder.RegisterService(&refusing);
  auto server = builder.BuildAndStart();
  ASSERT_TRUE(server);

  auto client = rpcvss::NewWithTcpDialer(fmt::format("127.0.0.1:{}", port));
  ASSERT_TRUE(client) << client.error().Message();
  auto copied = client->CopyFile("C:\\a", "C:\\b");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().Message(), "rpc error: code = 2 desc = CJwD");

  auto stub = vssapi::ZarvoVSS::NewStub(client->Conn());
  grpc::ClientContext context;
  vssapi::CopyFileResponse response;
  const grpc::Status status = stub->CopyFile(&context, vssapi::CopyFileRequest(), &response);
  auto record = rpcerror::Decode(status);
  ASSERT_TRUE(record) << record.error().Message();
  EXPECT_EQ(record->code, 412);
  EXPECT_TRUE(record->message.empty());
  EXPECT_TRUE(record->info.empty());
  server->Shutdown();
}

}  // namespace
}  // namespace e2e
