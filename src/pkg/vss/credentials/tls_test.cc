// The credentials in a real gRPC server and client over TLS on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "pkg/rpcerror/rpcerror.h"
#include "pkg/vss/credentials/credentials.h"
#include "vss.grpc.pb.h"

namespace {

// Answers Ping; CopyFile fails with the access-denied record of the
// download location, as the service does when the free-space query is denied.
class TestService final : public vssapi::ZarvoVSS::Service {
 public:
  grpc::Status Ping(grpc::ServerContext*, const vssapi::PingRequest*, vssapi::PingResponse*) override {
    // Counted on entry, so a test can tell a call that reached a handler from one that ended in
    // the handshake.
    ++calls;
    return grpc::Status::OK;
  }
  grpc::Status CopyFile(grpc::ServerContext*, const vssapi::CopyFileRequest* request,
                        vssapi::CopyFileResponse*) override {
    ++calls;
    return rpcerror::Error(412, request->sourcepath());
  }
  // Atomic because handlers run on the server's threads while the test reads the count on its own.
  std::atomic<int> calls = 0;
};

// Uses EXPECT because ASSERT can only stand in a function that returns void.
credentials::Identity MustGenerate() {
  auto identity = credentials::Generate("Zarvo Test", {.organisation = "Zarvo Test", .country = "NO"});
  EXPECT_TRUE(identity.has_value()) << identity.error().Message();
  return *identity;
}

class VssTls : public ::testing::Test {
 protected:
  // Install must come before ServerOption, which builds the server's credentials from the identity
  // installed at that moment.
  void SetUp() override {
    service_identity_ = MustGenerate();
    credentials::Install(service_identity_);
    auto server_credentials = credentials::ServerOption();
    ASSERT_TRUE(server_credentials.has_value()) << server_credentials.error().Message();
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose a free port. gRPC stores the choice in port_ when the server
    // starts, so port_ is usable only after BuildAndStart.
    builder.AddListeningPort("127.0.0.1:0", *server_credentials, &port_);
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp failed, and then there may be no server. The
    // deadline of now cancels open calls instead of waiting for them.
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
  }

  // A stub over a channel made with the client option as installed now.
  std::unique_ptr<vssapi::ZarvoVSS::Stub> Dial() {
    auto tls = credentials::ClientOption();
    EXPECT_TRUE(tls.has_value()) << tls.error().Message();
    // The channel connects lazily, so a handshake that fails shows up in the status of the first
    // call and not here.
    auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_), tls->credentials, tls->arguments);
    return vssapi::ZarvoVSS::NewStub(channel);
  }

  grpc::Status Ping(vssapi::ZarvoVSS::Stub& stub) {
    grpc::ClientContext context;
    // Bounds a call that hangs. Running out of time gives DEADLINE_EXCEEDED, which the tests
    // cannot mistake for the UNAVAILABLE of a failed handshake.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    vssapi::PingResponse response;
    return stub.Ping(&context, vssapi::PingRequest(), &response);
  }

  credentials::Identity service_identity_;
  // Declared before server_ and so destroyed after it, because the server keeps only a pointer to
  // the service.
  TestService service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

TEST_F(VssTls, ClientTrustingTheServiceCertificateIsServedWithoutACertificateOfItsOwn) {
  auto stub = Dial();
  const auto status = Ping(*stub);
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(service_.calls, 1);
}

TEST_F(VssTls, ZerrorStatusOfAFailedCallReachesTheClientDecodable) {
  auto stub = Dial();
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  vssapi::CopyFileRequest request;
  request.set_sourcepath("C:\\Users\\alice\\mail.pst");
  vssapi::CopyFileResponse response;
  const auto status = stub->CopyFile(&context, request, &response);
  // The 412 does not travel as the gRPC code, which is UNKNOWN; it is found in the record that
  // Decode takes from the status.
  ASSERT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
  auto record = rpcerror::Decode(status);
  ASSERT_TRUE(record.has_value()) << record.error().Message();
  EXPECT_EQ(record->code, 412);
  EXPECT_EQ(record->info, std::vector<std::string>{"C:\\Users\\alice\\mail.pst"});
}

TEST_F(VssTls, ClientTrustingAnotherCertificateFailsItsHandshakeBeforeAnyHandler) {
  // The running server keeps the identity it was built with in SetUp. Only the client option made
  // after this call trusts the new certificate, so the two sides no longer match.
  credentials::Install(MustGenerate());
  auto stub = Dial();
  const auto status = Ping(*stub);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE) << status.error_message();
  EXPECT_EQ(service_.calls, 0);
}

TEST_F(VssTls, ClientExpectingAnotherServerNameFailsItsHandshake) {
  auto tls = credentials::ClientOption();
  ASSERT_TRUE(tls.has_value());
  // These arguments replace the ones ClientOption supplies, while its credentials are kept. The
  // root is therefore still the right one, and only the expected name can make the handshake fail.
  grpc::ChannelArguments other_name;
  other_name.SetSslTargetNameOverride("zarvo");
  auto stub = vssapi::ZarvoVSS::NewStub(
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_), tls->credentials, other_name));
  const auto status = Ping(*stub);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE) << status.error_message();
  EXPECT_EQ(service_.calls, 0);
}

// Needs no fixture, since both options fail before there is a server or channel to use them.
TEST(VssCredentialOptions, BrokenMaterialFailsBeforeAnyServerOrChannelIsMade) {
  const auto a = MustGenerate();
  const auto b = MustGenerate();
  struct Case {
    const char* name;
    credentials::Identity identity;
    std::string server_error;  // prefix; "" = succeeds
    std::string client_error;
  };
  // The server option depends on all three texts, the client option only on the service
  // certificate, so a wrong key or client pool leaves the client working. With nothing installed
  // the server reports "tls: ", which shows that its key pair is judged before the pool.
  const Case cases[] = {
      {"key of another certificate", {a.certificate_pem, b.private_key_pem, a.client_certificate_pem}, "tls: ", ""},
      {"nothing installed", {}, "tls: ", "AppendCertsFromPEM failed"},
      {"garbage client pool", {a.certificate_pem, a.private_key_pem, "not a PEM"}, "AppendCertsFromPEM failed", ""},
      {"garbage root", {"-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", a.private_key_pem,
                        a.client_certificate_pem}, "tls: ", "AppendCertsFromPEM failed"},
  };
  for (const auto& c : cases) {
    credentials::Install(c.identity);
    auto server = credentials::ServerOption();
    ASSERT_FALSE(server.has_value()) << c.name;
    // Only the start is compared on the server's side, while the client's message below must match
    // exactly.
    EXPECT_TRUE(server.error().Message().starts_with(c.server_error)) << c.name << ": " << server.error().Message();
    auto client = credentials::ClientOption();
    if (c.client_error.empty()) {
      EXPECT_TRUE(client.has_value()) << c.name;
    } else {
      ASSERT_FALSE(client.has_value()) << c.name;
      EXPECT_EQ(client.error().Message(), c.client_error) << c.name;
    }
  }
}

}  // namespace
