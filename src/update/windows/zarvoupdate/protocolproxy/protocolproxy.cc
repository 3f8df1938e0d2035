#include "update/windows/zarvoupdate/protocolproxy/protocolproxy.h"

#include "pkg/report/remotestats/remotestats.h"
#include "update/windows/zarvoupdate/apprpc/apprpc.h"
#include "update/windows/zarvoupdate/client/globals.h"

namespace protocolproxy {
namespace {

errors::Status forward(std::string_view url) {
  ZARVO_ASSIGN_OR_RETURN(auto app, apprpc::New());
  return app.DoProtocolProxy(url);
}

}  // namespace

errors::Status DoProtocolProxy(std::string_view url) { return DoProtocolProxy(url, client::StatsTemplate()); }

// The error is recorded here, in the step itself, so that the event is named
// after it.
errors::Status DoProtocolProxy(std::string_view url, const remotestats::Stats& events) {
  auto event = events.Duration();
  auto result = event.CheckError(forward(url));
  event.CommitIfError();
  return result;
}

}  // namespace protocolproxy
