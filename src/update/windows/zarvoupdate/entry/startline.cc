// The first line of every run: what runs, for which brand and channel, with
// which command line, as whom.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "buildinfo/buildinfo.h"
#include "pkg/logger/logger.h"
#include "platform/security.h"
#include "update/windows/zarvoupdate/entry/internal.h"
#include "whitelabels/current.h"
#include "whitelabels/whitelabel.h"

namespace entry::internal {
namespace {

// "<SID>(<domain>\<name>)/<primary group SID>" of the process's account.
errors::Result<std::string> Account() {
  namespace security = platform::security;
  ZARVO_ASSIGN_OR_RETURN(auto token, security::GetTokenInformation());
  ZARVO_ASSIGN_OR_RETURN(auto account, security::LookupAccountSid(token.user));
  return fmt::format("{}({}\\{})/{}", token.user, account.domain, account.name, token.primary_group);
}

}  // namespace

void LogStartLine(const std::vector<std::string>& command_line, const std::string& channel) {
  const std::string head =
      fmt::format("Starting ZarvoUpdate version={} channel={}-{} group={} commandline=[{}]", buildinfo::kVersion,
                  buildinfo::kTavrilonName, channel, whitelabels::CurrentConfig().CustomerGroupCode(),
                  fmt::join(command_line, " "));
  constexpr const char* kPlatform = "(windows:amd64)";
  auto account = Account();
  if (!account) {
    logger::Printf("{} {}", head, kPlatform);
    logger::Printf("Error getting current user => {}", account.error());
    return;
  }
  logger::Printf("{} as {} {}", head, *account, kPlatform);
}

}  // namespace entry::internal
