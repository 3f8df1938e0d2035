/*
 * Builds each log line from prefix, message and line break and hands it to the current sink, or to
 * standard error when there is none. Sink and prefix live in one process-wide object whose mutex
 * is held for the whole of a print, so lines from different threads do not mix. Capture swaps both
 * out for its lifetime and puts them back. Sinks and prefix functions run under that mutex and
 * must not log or change the logger themselves.
 */
#include "pkg/logger/logger.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace logger {
namespace {

struct Logger {
  std::mutex mu;
  Sink sink;
  std::function<std::string()> prefix = DateTimePrefix;
};

// Atomic rather than guarded by the logger's mutex, because DateTimePrefix reads it while Print
// already holds that mutex.
std::atomic<bool> time_to_the_second{false};

Logger& Instance() {
  static Logger* instance = new Logger();  // never destroyed: used until exit
  return *instance;
}

void WriteStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void SetSink(Sink sink) {
  Logger& l = Instance();
  std::lock_guard lock(l.mu);
  l.sink = std::move(sink);
}

void SetPrefix(std::function<std::string()> prefix) {
  Logger& l = Instance();
  std::lock_guard lock(l.mu);
  l.prefix = std::move(prefix);
}

void SetTimeToTheSecond(bool seconds) { time_to_the_second.store(seconds); }

std::string DateTimePrefix() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  if (time_to_the_second.load()) {
    // tm_year counts from 1900 and tm_mon from 0, so 106 and 0 print as "2006/01".
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06} ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tv.tv_usec);
}

void Print(std::string_view message) {
  Logger& l = Instance();
  std::lock_guard lock(l.mu);
  std::string line = l.prefix ? l.prefix() : std::string();
  line.append(message);
  // The empty check must come first, since back() on an empty string is undefined; an empty
  // message without prefix becomes a lone line break.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  if (l.sink) {
    l.sink(line);
  } else {
    WriteStderr(line);
  }
}

struct Capture::State {
  std::mutex mu;
  std::vector<std::string> lines;
};

Capture::Capture() : state_(std::make_shared<State>()) {
  Logger& l = Instance();
  std::lock_guard lock(l.mu);
  previous_ = l.sink;
  previous_prefix_ = l.prefix;
  l.prefix = nullptr;
  // The sink shares ownership of the state, so a copy of it that outlives the Capture still writes
  // to live memory. One line break is removed: "a\n\n" is stored as "a\n".
  l.sink = [state = state_](std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::lock_guard lock(state->mu);
    state->lines.emplace_back(line);
  };
}

// Restores what this object found, so nested captures must end in reverse order of creation.
Capture::~Capture() {
  Logger& l = Instance();
  std::lock_guard lock(l.mu);
  l.sink = std::move(previous_);
  l.prefix = std::move(previous_prefix_);
}

std::vector<std::string> Capture::Lines() const {
  std::lock_guard lock(state_->mu);
  return state_->lines;
}

bool Capture::Contains(std::string_view text) const {
  std::lock_guard lock(state_->mu);
  return std::any_of(state_->lines.begin(), state_->lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace logger
