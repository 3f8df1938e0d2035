// Crash-report events and their envelope: the wire form of the crash-report
// service (one event item per envelope).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "events/message.h"
#include "pkg/crashreport/reporter.h"
#include "base/errors/errors.h"

namespace crashreport {

enum class Level { Fatal, Error, Info };

// What every event of this program carries.
struct EventContext {
  std::string release;
  std::string environment;
  bool attach_stacktrace = true;
};

struct Event {
  std::string event_id;  // 32 lower-case hexadecimal digits
  std::chrono::system_clock::time_point timestamp;
  Level severity = Level::Error;
  std::string message;                // a message or an unrecoverable error's text
  std::optional<errors::Error> error;  // an error report
  std::vector<events::StackFrame> stack;  // innermost first
  std::vector<Breadcrumb> breadcrumbs;    // oldest first
};

// The name and version this client gives the service.
inline constexpr const char* kClientName = "zarvo.crashreport";
inline constexpr const char* kClientVersion = "1.0.0";

// A fresh random event id.
[[nodiscard]] std::string NewEventId();

// "2026-08-06T17:57:10.123456Z".
[[nodiscard]] std::string Rfc3339(std::chrono::system_clock::time_point t);

// The event's JSON. An error report becomes an exception list (innermost
// cause first, the stack on the outermost); a message becomes "message" with
// the stack as the current thread's; an unrecoverable error becomes an
// exception of type "panic". Texts that are not UTF-8 get U+FFFD.
[[nodiscard]] std::string EventJson(const Event& event, const EventContext& context);

// The envelope: its header line (event id, time sent, client), the item
// header line (type "event", payload length) and the event's JSON.
[[nodiscard]] std::string Envelope(const Event& event, const std::string& event_json,
                                   std::chrono::system_clock::time_point sent_at);

}  // namespace crashreport
