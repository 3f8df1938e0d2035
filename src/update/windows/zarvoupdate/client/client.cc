// The client itself and the two manifest requests.
#include "update/windows/zarvoupdate/client/client.h"

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "pkg/network/httputil/client.h"
#include "tavrilon/core/json.h"
#include "update/windows/zarvoupdate/client/internal.h"

namespace client {

TavrilonClient::TavrilonClient(std::string addr, std::shared_ptr<httputil::Client> httpClient,
                               remotestats::Stats stats, std::string userAgent, std::string appExecutable)
    : addr_(std::move(addr)), httpClient_(std::move(httpClient)), stats_(std::move(stats)),
      userAgent_(std::move(userAgent)), appExecutable_(std::move(appExecutable)) {}

TavrilonClient TavrilonClient::New(std::string addr, std::shared_ptr<httputil::Client> httpClient,
                                   remotestats::Stats stats, std::string userAgent, std::string appExecutable) {
  return TavrilonClient(std::move(addr), std::move(httpClient), std::move(stats), std::move(userAgent),
                        std::move(appExecutable));
}

errors::Result<std::string> TavrilonClient::getManifest(const std::string& url) const {
  httputil::Request request{.Url = url, .Headers = {{"User-Agent", userAgent_}}};
  const errors::Error tooLarge(fmt::format("Manifest larger than {} bytes; for url: {}", kMaxManifestBytes, url));
  std::string body;
  auto response = httpClient_->Do(request, [&](const httputil::Response& r, std::string_view chunk) -> errors::Status {
    if (r.Status != 200) return {};  // the body of a failure is not read
    if (chunk.size() > kMaxManifestBytes - body.size()) return errors::Fail(tooLarge);
    body.append(chunk);
    return {};
  });
  if (!response) return errors::Fail(response.error());
  if (response->Status != 200) {
    return errors::Failf("Invalid response from server: {}; for url: {}", response->Status, url);
  }
  return body;
}

errors::Result<tavrilon::core::BuildRepr> TavrilonClient::GetApplicationMetadata(
    const tavrilon::core::Channel& channel) const {
  auto event = stats_.Duration();
  const auto url = fmt::format("{}/list/winbuilds/{}/{}", addr_, channel.Whitelabel.Name, channel.Name);
  logger::Printf("Getting application metadata: {}", url);
  auto result = [&]() -> errors::Result<tavrilon::core::BuildRepr> {
    ZARVO_ASSIGN_OR_RETURN(auto body, getManifest(url));
    tavrilon::core::BuildRepr build;
    ZARVO_RETURN_IF_ERROR(tavrilon::core::ReadJson(body, build));
    if (auto checked = CheckBuildManifest(build.Files, appExecutable_); !checked) {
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
  const auto url = fmt::format("{}/list/bootstrappers/{}/{}", addr_, channel.Whitelabel.Name, channel.Name);
  auto result = [&]() -> errors::Result<tavrilon::core::BootstrapperRepr> {
    ZARVO_ASSIGN_OR_RETURN(auto body, getManifest(url));
    tavrilon::core::BootstrapperRepr bootstrapper;
    ZARVO_RETURN_IF_ERROR(tavrilon::core::ReadJson(body, bootstrapper));
    ZARVO_RETURN_IF_ERROR(CheckManifest(bootstrapper.Files));
    return bootstrapper;
  }();
  result = event.CheckError(std::move(result));
  event.CommitIfError();
  return result;
}

}  // namespace client
