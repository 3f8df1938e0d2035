/*
 * Builds an event on the calling thread, puts it in a bounded queue and lets one worker thread
 * turn it into JSON and post it. The mutex guards the breadcrumbs, the queue, busy_ and stop_, and
 * is released during the send. The worker signals after each send, which is what Flush waits for.
 * Destruction does not drain the queue, so reports still waiting are lost unless Flush ran first.
 */
#include "pkg/crashreport/service.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "events/callstack.h"
#include "pkg/crashreport/dsn.h"
#include "pkg/crashreport/envelope.h"
#include "pkg/network/httputil/client.h"

namespace crashreport {
namespace {

class ServiceReporter final : public Reporter {
 public:
  ServiceReporter(Options options, Dsn dsn)
      : options_(std::move(options)),
        context_{options_.release, options_.environment, options_.attach_stacktrace},
        url_(dsn.EnvelopeUrl()),
        auth_(dsn.AuthHeader(fmt::format("{}/{}", kClientName, kClientVersion))),
        worker_([this] { run(); }) {}

  // Sets stop_ under the mutex so the worker cannot miss the wake-up between testing its condition
  // and going to sleep. The join must come before the members go, since the worker uses them until
  // it returns.
  ~ServiceReporter() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cancel_ = true;  // a send in progress is abandoned
    work_.notify_all();
    worker_.join();
  }

  void AddBreadcrumb(std::string_view category, std::string_view message) override {
    std::lock_guard lock(mu_);
    // The oldest breadcrumbs go first; with a limit of 0 even the new one is removed at once.
    crumbs_.push_back(Breadcrumb{std::string(category), std::string(message), std::chrono::system_clock::now()});
    while (crumbs_.size() > options_.max_breadcrumbs) crumbs_.pop_front();
  }

  void CaptureException(const errors::Error& error) override {
    Event e = NewEvent(Level::Error);
    e.error = error;
    enqueue(std::move(e));
  }

  void CaptureMessage(std::string_view message) override {
    Event e = NewEvent(Level::Info);
    e.message = message;
    enqueue(std::move(e));
  }

  void CaptureUnrecoverable(std::string_view message) override {
    Event e = NewEvent(Level::Fatal);
    e.message = message;
    enqueue(std::move(e));
  }

  bool Flush(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mu_);
    // An empty queue is not enough: the worker takes a report out before sending it, and busy_
    // covers that time.
    return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
  }

 private:
  [[gnu::noinline]] Event NewEvent(Level level) const {
    Event e;
    e.event_id = NewEventId();
    e.timestamp = std::chrono::system_clock::now();
    e.severity = level;
    if (options_.attach_stacktrace) e.stack = events::CaptureStack({"crashreport."});
    return e;
  }

  void enqueue(Event e) {
    {
      std::lock_guard lock(mu_);
      // A full queue drops the new report, not an old one. The one being sent no longer counts, so
      // with a size of 30 up to 31 can be undelivered.
      if (queue_.size() >= options_.queue_size) return;
      // Copied under the same lock as the push, so the report has the breadcrumbs of this moment
      // and not those added while it waits.
      e.breadcrumbs.assign(crumbs_.begin(), crumbs_.end());
      queue_.push_back(std::move(e));
    }
    work_.notify_one();
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Event e = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      send(e);
      lock.lock();
      busy_ = false;
      idle_.notify_all();
    }
  }

  void send(const Event& e) const {
    const std::string json = EventJson(e, context_);
    httputil::Request req{
        .method = "POST",
        .url = url_,
        .headers = {{"Content-Type", "application/x-sentry-envelope"},
                    {"X-Sentry-Auth", auth_},
                    {"User-Agent", fmt::format("{}/{}", kClientName, kClientVersion)}},
        .body = Envelope(e, json, std::chrono::system_clock::now()),
        .time_limit = options_.send_limit,
        .cancel = &cancel_};
    // A report that cannot be delivered is lost: there is no one to tell.
    (void)options_.client->Do(req, [](const httputil::Response&, std::string_view) -> errors::Status {
      return {};
    });
  }

  // Must stay ahead of context_, whose initialiser reads it: members are initialised in the order
  // declared.
  const Options options_;
  const EventContext context_;
  const std::string url_;
  const std::string auth_;
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<Breadcrumb> crumbs_;
  std::deque<Event> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::atomic<bool> cancel_{false};
  std::thread worker_;  // last: starts once everything above is ready
};

}  // namespace

errors::Result<std::shared_ptr<Reporter>> Init(Options options) {
  if (options.dsn.empty()) return Disabled();
  // Parsed first, so a bad DSN fails before a client or a thread is made.
  ZARVO_ASSIGN_OR_RETURN(auto dsn, ParseDsn(options.dsn));
  if (!options.client) options.client = httputil::NewHttpClient();
  return std::shared_ptr<Reporter>(std::make_shared<ServiceReporter>(std::move(options), dsn));
}

}  // namespace crashreport
