#include "pkg/crashreport/envelope.h"

#include <ctime>
#include <random>

#include <nlohmann/json.hpp>

namespace crashreport {
namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

const char* LevelName(Level level) {
  switch (level) {
    case Level::Fatal: return "fatal";
    case Level::Error: return "error";
    case Level::Info: break;
  }
  return "info";
}

// Frames as the service wants them: oldest call first.
Json Stacktrace(const std::vector<events::StackFrame>& stack) {
  Json frames = Json::array();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    Json f;
    f["function"] = it->function;
    if (!it->file.empty()) f["filename"] = it->file;
    if (it->line > 0) f["lineno"] = it->line;
    f["in_app"] = true;
    frames.push_back(std::move(f));
  }
  Json st;
  st["frames"] = std::move(frames);
  return st;
}

}  // namespace

std::string NewEventId() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", rng(), rng());
}

std::string Rfc3339(std::chrono::system_clock::time_point t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(us / 1'000'000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, us % 1'000'000);
}

std::string EventJson(const Event& event, const EventContext& context) {
  Json j;
  j["event_id"] = event.event_id;
  j["timestamp"] = Rfc3339(event.timestamp);
  j["platform"] = "native";
  j["level"] = LevelName(event.severity);
  j["release"] = context.release;
  j["environment"] = context.environment;
  j["sdk"] = Json{{"name", kClientName}, {"version", kClientVersion}};
  j["contexts"] = Json{{"os", Json{{"name", "Windows"}}}};
  const bool stack = context.attach_stacktrace && !event.stack.empty();

  if (event.error) {
    std::vector<const errors::Error*> chain;
    for (const errors::Error* e = &*event.error; e != nullptr && chain.size() < 10; e = e->Cause()) {
      chain.push_back(e);
    }
    Json values = Json::array();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Json v;
      v["type"] = "error";
      v["value"] = (*it)->Message();
      if (stack && *it == chain.front()) v["stacktrace"] = Stacktrace(event.stack);
      values.push_back(std::move(v));
    }
    j["exception"] = Json{{"values", std::move(values)}};
  } else if (event.severity == Level::Fatal) {
    Json v;
    v["type"] = "panic";
    v["value"] = event.message;
    if (stack) v["stacktrace"] = Stacktrace(event.stack);
    j["exception"] = Json{{"values", Json::array({std::move(v)})}};
  } else {
    j["message"] = Json{{"formatted", event.message}};
    if (stack) {
      Json thread;
      thread["current"] = true;
      thread["stacktrace"] = Stacktrace(event.stack);
      j["threads"] = Json{{"values", Json::array({std::move(thread)})}};
    }
  }

  if (!event.breadcrumbs.empty()) {
    Json crumbs = Json::array();
    for (const Breadcrumb& b : event.breadcrumbs) {
      Json c;
      c["timestamp"] = Rfc3339(b.timestamp);
      c["type"] = "default";
      c["category"] = b.category;
      c["message"] = b.message;
      c["level"] = "info";
      crumbs.push_back(std::move(c));
    }
    j["breadcrumbs"] = Json{{"values", std::move(crumbs)}};
  }
  return Dump(j);
}

std::string Envelope(const Event& event, const std::string& event_json,
                     std::chrono::system_clock::time_point sent_at) {
  Json header;
  header["event_id"] = event.event_id;
  header["sent_at"] = Rfc3339(sent_at);
  header["sdk"] = Json{{"name", kClientName}, {"version", kClientVersion}};
  Json item;
  item["type"] = "event";
  item["length"] = event_json.size();
  item["content_type"] = "application/json";
  return Dump(header) + "\n" + Dump(item) + "\n" + event_json + "\n";
}

}  // namespace crashreport
