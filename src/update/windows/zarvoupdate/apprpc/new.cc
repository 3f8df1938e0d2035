// Finding a user's running application and making its client.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "pkg/file/userfolder/userfolder.h"
#include "pkg/winsid/winsid.h"
#include "platform/identity.h"
#include "platform/process.h"
#include "update/windows/zarvoupdate/apprpc/client_impl.h"

namespace apprpc {

// Shared by every way of finding no usable application, so callers can test for it with Is and
// tell it from failures such as a malformed sid.
const errors::Error kErrNoRunningApp = errors::Error("No running windowsapp");

namespace {

namespace proc = platform::process;

// The process listening on `port` when it is `pid` and runs as `sid`, opened
// for query-limited information and synchronize; nullopt otherwise.
std::optional<proc::Process> UsersListener(std::int64_t port, std::int64_t pid, std::string_view sid) {
  // The number comes from a file, so it is checked before it is narrowed: 65616 cast to 16 bits
  // would become 80 and name another port.
  if (port <= 0 || port > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  auto listener = proc::GetLoopbackListenerPid(static_cast<std::uint16_t>(port));
  if (!listener || static_cast<std::int64_t>(*listener) != pid) return std::nullopt;
  auto process = proc::OpenProcess(proc::kProcessQueryLimitedInformation | proc::kSynchronize, *listener);
  if (!process) return std::nullopt;
  // The user is read from the opened process rather than looked up by pid again, so the identity
  // checked belongs to the process that is handed back.
  auto identity = proc::GetProcessIdentity(*process);
  if (!identity || identity->sid != sid) return std::nullopt;
  return std::move(*process);
}

}  // namespace

errors::Result<Client> NewForUser(const servicediscovery::Discovery& discovery, std::string_view sid) {
  auto record = discovery.Find(kRecordName);
  // A folder that is not the user's own is reported as such; any other failure to find the record
  // counts as no running application.
  if (!record) return errors::Fail(record.error().Is(userfolder::kErrNotUsersOwn) ? record.error() : kErrNoRunningApp);
  auto listener = UsersListener(record->port, record->pid, sid);
  if (!listener) return errors::Fail(kErrNoRunningApp);
  auto impl = std::make_unique<Client::Impl>();
  // The client keeps the very process that was checked, not just its pid.
  impl->process = std::make_shared<const proc::Process>(std::move(*listener));
  // Creating the channel does not connect: the first call does, within its
  // deadline.
  impl->client_conn = grpc::CreateChannel(fmt::format("127.0.0.1:{}", record->port), grpc::InsecureChannelCredentials());
  if (!impl->client_conn) return errors::Failf("grpc: cannot create a connection to 127.0.0.1:{}", record->port);
  impl->conn = windowsapp::ZarvoDesktopRpcApp::NewStub(impl->client_conn);
  return Client(std::move(impl));
}

errors::Result<Client> NewWithDatadir(std::string_view datadir, std::string_view sid) {
  // Checked first, because the discovery made below is built from this sid.
  ZARVO_RETURN_IF_ERROR(winsid::Validate(sid));
  ZARVO_ASSIGN_OR_RETURN(const auto folder, localpath::NewFromPublicString(datadir));
  return NewForUser(servicediscovery::NewForUser(folder, sid), sid);
}

errors::Result<Client> New() {
  ZARVO_ASSIGN_OR_RETURN(auto discovery, servicediscovery::New());
  ZARVO_ASSIGN_OR_RETURN(auto self, platform::CurrentIdentity());
  // The same sid that the listener must run as, so this finds applications of the calling user
  // alone.
  return NewForUser(discovery, self.sid);
}

}  // namespace apprpc
