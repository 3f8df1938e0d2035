// Mode `zarvocloudproto`: hands a protocol URL given on the command line to
// the current user's running desktop application.
#pragma once

#include <string_view>

#include "base/errors/errors.h"

namespace remotestats {
class Stats;
}

namespace protocolproxy {

// Forwards `url` unchanged to the current user's desktop application
// (ProtocolInvoke, 10 s deadline). Fails with the application client's error
// (apprpc::ErrNoRunningApp when none runs) or the call's error; a failure is
// also sent as a remote event.
[[nodiscard]] errors::Status DoProtocolProxy(std::string_view url);
// The same, its event made from `events` rather than the process-wide
// template (tests).
[[nodiscard]] errors::Status DoProtocolProxy(std::string_view url, const remotestats::Stats& events);

}  // namespace protocolproxy
