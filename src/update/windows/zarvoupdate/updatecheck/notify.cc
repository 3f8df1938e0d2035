// The notices of new versions to the running desktop applications.
#include <functional>
#include <string_view>

#include "pkg/logger/logger.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/updatecheck/updatecheck.h"

namespace updatecheck {
namespace {

using Call = std::function<errors::Status(const application::UIApplication&)>;

// Makes `call` for every running application, in list order, until one
// fails; writes `closing` after the last one.
errors::Status notifyAll(const Call& call, std::string_view closing) {
  auto event = client::StatsTemplate().Duration();
  // ZARVO_ASSIGN_OR_RETURN and the returns in the loop leave only this lambda, so the event is
  // committed whatever the outcome. If the applications cannot be listed, no call is made and the
  // closing line is not written.
  auto result = [&]() -> errors::Status {
    ZARVO_ASSIGN_OR_RETURN(auto apps, application::GetAllRunningApps());
    for (const auto& app : apps) {
      // With three applications and a failure at the second, the first has been told, the third is
      // not, and the caller gets the second's error.
      if (auto sent = call(app); !sent) {
        logger::Printf("error contacting cli {}", sent.error());
        return sent;
      }
    }
    // Also reached when no application runs: the closing line is written and the result is
    // success.
    logger::Print(closing);
    return {};
  }();
  event.CommitIfError();
  return result;
}

const char* Flag(bool value) { return value ? "true" : "false"; }

}  // namespace

errors::Status NotifyAppVersionCheckCompleted(const tavrilon::core::Version& version, bool has_new_version) {
  const std::string text = version.String();
  // The lambda borrows the version text and the closing line is a view of a temporary string. Both
  // work because notifyAll makes its calls before it returns; keeping either for later would leave
  // it dangling.
  return notifyAll(
      [&](const application::UIApplication& app) -> errors::Status {
        auto sent = app.client->VersionCheckCompleted(text, has_new_version);
        if (sent) {
          logger::Printf("version check complete notified {}, hasNewVersion: {}", app.user->name, Flag(has_new_version));
        }
        // Passed on unchanged, so that notifyAll logs the failure and ends the loop.
        return sent;
      },
      fmt::format("version check complete notified, hasNewVersion: {}", Flag(has_new_version)));
}

errors::Status NotifyAppNewVersion(const tavrilon::core::Version& version) {
  const std::string text = version.String();
  return notifyAll([&](const application::UIApplication& app) { return app.client->NewVersionAvailable(text); },
                   "new version notified!");
}

// Differs from NotifyAppNewVersion in the client call and closing line only; the first failure
// ends this round too.
errors::Status NotifyZarvoUpdateNewVersion(const tavrilon::core::Version& version) {
  const std::string text = version.String();
  return notifyAll(
      [&](const application::UIApplication& app) { return app.client->NewZarvoUpdateVersionAvailable(text); },
      "new Updater version notified!");
}

}  // namespace updatecheck
