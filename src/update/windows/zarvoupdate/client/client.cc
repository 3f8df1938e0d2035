// The client itself and the two manifest requests.
#include "update/windows/zarvoupdate/client/client.h"

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "pkg/network/httputil/client.h"
#include "tavrilon/core/json.h"
#include "update/windows/zarvoupdate/client/internal.h"

namespace client {

// Fetches the two JSON manifests of a channel. Both metadata calls build a URL from the base
// address, the whitelabel name and the channel name, let GetManifest read the body under a size
// limit, then parse it and check its entries before the caller sees any of it. These steps run
// inside a timed event, which is handed the result, good or bad, before it is returned.
TavrilonClient::TavrilonClient(std::string addr, std::shared_ptr<httputil::Client> http_client,
                               remotestats::Stats stats, std::string user_agent, std::string app_executable)
    : addr_(std::move(addr)), http_client_(std::move(http_client)), stats_(std::move(stats)),
      user_agent_(std::move(user_agent)), app_executable_(std::move(app_executable)) {}

TavrilonClient TavrilonClient::New(std::string addr, std::shared_ptr<httputil::Client> http_client,
                                   remotestats::Stats stats, std::string user_agent, std::string app_executable) {
  return TavrilonClient(std::move(addr), std::move(http_client), std::move(stats), std::move(user_agent),
                        std::move(app_executable));
}

errors::Result<std::string> TavrilonClient::GetManifest(const std::string& url) const {
  httputil::Request request{.url = url, .headers = {{"User-Agent", user_agent_}}};
  const errors::Error too_large(fmt::format("Manifest larger than {} bytes; for url: {}", kMaxManifestBytes, url));
  std::string body;
  auto response = http_client_->Do(request, [&](const httputil::Response& r, std::string_view chunk) -> errors::Status {
    if (r.status != 200) return {};  // the body of a failure is not read
    // Subtracting from the limit cannot wrap, because body never grows past it. With 67108860
    // bytes held, a chunk of 4 still fits and a chunk of 5 ends the request.
    if (chunk.size() > kMaxManifestBytes - body.size()) return errors::Fail(too_large);
    body.append(chunk);
    return {};
  });
  if (!response) return errors::Fail(response.error());
  if (response->status != 200) {
    return errors::Failf("Invalid response from server: {}; for url: {}", response->status, url);
  }
  return body;
}

errors::Result<tavrilon::core::BuildRepr> TavrilonClient::GetApplicationMetadata(
    const tavrilon::core::Channel& channel) const {
  auto event = stats_.Duration();
  const auto url = fmt::format("{}/list/winbuilds/{}/{}", addr_, channel.whitelabel.name, channel.name);
  logger::Printf("Getting application metadata: {}", url);
  // The macros return early from this lambda, not from the method, so a failure in any step still
  // reaches CheckError and CommitIfError below.
  auto result = [&]() -> errors::Result<tavrilon::core::BuildRepr> {
    ZARVO_ASSIGN_OR_RETURN(auto body, GetManifest(url));
    tavrilon::core::BuildRepr build;
    ZARVO_RETURN_IF_ERROR(tavrilon::core::ReadJson(body, build));
    // Needs the executable's name as well as the entries, since a build without it in its root is
    // refused; the bootstrapper check has no such rule.
    if (auto checked = CheckBuildManifest(build.files, app_executable_); !checked) {
      return errors::Fail(checked.error());
    }
    return build;
  }();
  result = event.CheckError(std::move(result));
  event.CommitIfError();
  return result;
}

errors::Result<tavrilon::core::BootstrapperRepr> TavrilonClient::GetBootstrapperMetadata(
    const tavrilon::core::Channel& channel) const {
  auto event = stats_.Duration();
  const auto url = fmt::format("{}/list/bootstrappers/{}/{}", addr_, channel.whitelabel.name, channel.name);
  auto result = [&]() -> errors::Result<tavrilon::core::BootstrapperRepr> {
    ZARVO_ASSIGN_OR_RETURN(auto body, GetManifest(url));
    tavrilon::core::BootstrapperRepr bootstrapper;
    ZARVO_RETURN_IF_ERROR(tavrilon::core::ReadJson(body, bootstrapper));
    ZARVO_RETURN_IF_ERROR(CheckManifest(bootstrapper.files));
    return bootstrapper;
  }();
  result = event.CheckError(std::move(result));
  event.CommitIfError();
  return result;
}

}  // namespace client
