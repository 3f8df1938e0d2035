// The calls of apprpc::Client: one unary call each, with a fresh context whose
// deadline is the call timeout from the start of the call.
#include <array>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "update/windows/zarvoupdate/apprpc/client_impl.h"

namespace apprpc {
namespace {

// The status codes by the names clients of this service print them with.
std::string_view CodeName(grpc::StatusCode code) {
  // Indexed by the numeric value of the code, so the order must follow grpc::StatusCode from OK at
  // 0 to UNAUTHENTICATED at 16. INTERNAL, for instance, is 13 and gives "Internal".
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",           "Canceled",          "Unknown",    "InvalidArgument",    "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",  "OutOfRange",
      "Unimplemented", "Internal",          "Unavailable", "DataLoss",           "Unauthenticated"};
  // A negative code turns into a huge index in this cast, so the one comparison below catches
  // values on both sides of the table.
  const auto index = static_cast<std::size_t>(code);
  return index < kNames.size() ? kNames[index] : "Unknown";
}

// Gives every failed call the same text form, such as "rpc error: code = Internal desc = told to
// fail"; the tests compare it word for word.
errors::Error CallError(const grpc::Status& status) {
  return errors::Errorf("rpc error: code = {} desc = {}", CodeName(status.error_code()), status.error_message());
}

// Makes the unary call `method` of the stub with `request`, filling `reply`.
template <typename Request, typename Reply, typename Method>
errors::Status Call(Client::Impl& impl, Method method, const Request& request, Reply& reply) {
  // Close leaves conn null. The check keeps the call from going through a null stub and reports a
  // closed client in the same form as a failure from gRPC.
  if (!impl.conn) return errors::Fail(CallError({grpc::StatusCode::CANCELLED, "grpc: the client connection is closing"}));
  // A ClientContext serves a single call and may not be reused, hence a new one each time.
  grpc::ClientContext context;
  // The deadline is a point in time, not a duration, so it is worked out here from the timeout in
  // force when the call starts.
  context.set_deadline(std::chrono::system_clock::now() + impl.timeout);
  // Blocks until the application answers or the deadline passes; connecting, where still needed,
  // counts against the same deadline.
  const grpc::Status status = ((*impl.conn).*method)(&context, request, &reply);
  if (!status.ok()) return errors::Fail(CallError(status));
  return {};
}

}  // namespace

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
// The special members are defaulted in this file because Impl is complete here; destroying the
// state needs its full type, which users of the public header do not have.
Client::~Client() = default;

// Applies to calls started afterwards. It reads impl_ unchecked, so a client that has been moved
// from may not be used here or in the calls below.
void Client::SetCallTimeout(std::chrono::milliseconds timeout) { impl_->timeout = timeout; }

// Close does not drop the process, so a caller can still wait for the application to exit after
// Shutdown has closed the client.
std::shared_ptr<const platform::process::Process> Client::AppProcess() const { return impl_->process; }

errors::Status Client::DoProtocolProxy(std::string_view args) {
  windowsapp::ProtocolInvokeRequest request;
  request.set_message(std::string(args));
  windowsapp::ProtocolInvokeResponse reply;
  return Call(*impl_, &windowsapp::ZarvoDesktopRpcApp::Stub::ProtocolInvoke, request, reply);
}

errors::Status Client::NewZarvoUpdateVersionAvailable(std::string_view version) {
  windowsapp::NewZarvoUpdateVersionAvailableRequest request;
  request.set_version(std::string(version));
  windowsapp::NewZarvoUpdateVersionAvailableResponse reply;
  return Call(*impl_, &windowsapp::ZarvoDesktopRpcApp::Stub::NewZarvoUpdateVersionAvailable, request, reply);
}

errors::Status Client::NewVersionAvailable(std::string_view version) {
  windowsapp::NewVersionAvailableRequest request;
  request.set_version(std::string(version));
  windowsapp::NewVersionAvailableResponse reply;
  return Call(*impl_, &windowsapp::ZarvoDesktopRpcApp::Stub::NewVersionAvailable, request, reply);
}

errors::Status Client::VersionCheckCompleted(std::string_view version, bool has_new_version) {
  windowsapp::VersionCheckCompletedRequest request;
  request.set_version(std::string(version));
  request.set_hasnewversion(has_new_version);
  windowsapp::VersionCheckCompletedResponse reply;
  return Call(*impl_, &windowsapp::ZarvoDesktopRpcApp::Stub::VersionCheckCompleted, request, reply);
}

errors::Result<std::pair<bool, bool>> Client::QueryShutdown() {
  windowsapp::QueryShutdownResponse reply;
  if (auto done = Call(*impl_, &windowsapp::ZarvoDesktopRpcApp::Stub::QueryShutdown,
                       windowsapp::QueryShutdownRequest{}, reply);
      !done) {
    return errors::Fail(done.error());
  }
  // Reached only with an answer in hand: a failed query logs nothing here and returns its error
  // above.
  logger::Printf("QueryShutdown: {}", reply.ShortDebugString());
  // The order is ok, then force; both are bool, so swapping them would still compile.
  return std::pair{reply.ok(), reply.force()};
}

errors::Result<bool> Client::Shutdown() {
  windowsapp::ShutdownResponse reply;
  if (auto done = Call(*impl_, &windowsapp::ZarvoDesktopRpcApp::Stub::Shutdown, windowsapp::ShutdownRequest{}, reply);
      !done) {
    return errors::Fail(done.error());
  }
  // Comes after the answer, so that a Shutdown that failed leaves the client usable for another
  // try. The reply is a local copy and stays readable once the channel is gone.
  ZARVO_RETURN_IF_ERROR(Close());
  return reply.wasactive();
}

errors::Result<std::string> Client::Version() {
  windowsapp::GetVersionResponse reply;
  if (auto done =
          Call(*impl_, &windowsapp::ZarvoDesktopRpcApp::Stub::GetVersion, windowsapp::GetVersionRequest{}, reply);
      !done) {
    return errors::Fail(done.error());
  }
  return reply.version();
}

errors::Result<ShellFolderInfo> Client::GetShellFolderInfo() {
  windowsapp::GetSyncFolderInfoResponse reply;
  if (auto done = Call(*impl_, &windowsapp::ZarvoDesktopRpcApp::Stub::GetSyncFolderInfo,
                       windowsapp::GetSyncFolderInfoRequest{}, reply);
      !done) {
    return errors::Fail(done.error());
  }
  // Initialised by position: the path goes first, then the name. Both are strings, so the compiler
  // would not notice an exchange.
  return ShellFolderInfo{reply.folderpath(), reply.foldername()};
}

errors::Status Client::NotifyStartupPreference(bool enabled) {
  windowsapp::StartupPreferenceRequest request;
  request.set_enabled(enabled);
  windowsapp::StartupPreferenceResponse reply;
  return Call(*impl_, &windowsapp::ZarvoDesktopRpcApp::Stub::StartupPreference, request, reply);
}

// May be called again: resetting an empty pointer does nothing and the result is still success.
// Later calls fail with the code Canceled.
errors::Status Client::Close() {
  // Dropping the last reference to the channel closes its connections.
  impl_->conn.reset();
  // The stub keeps a reference to the channel of its own, so both pointers have to go before the
  // channel can be released.
  impl_->client_conn.reset();
  return {};
}

}  // namespace apprpc
