/*
 * Keeps one process-wide reporter behind a mutex and forwards the free functions to it. The lock
 * covers only reading or replacing the pointer; the reporter's own methods run after it is
 * released, so a slow Flush does not hold up other threads that report.
 */
#include "pkg/crashreport/reporter.h"

#include <mutex>

namespace crashreport {
namespace {

class DisabledReporter final : public Reporter {
 public:
  void AddBreadcrumb(std::string_view, std::string_view) override {}
  void CaptureException(const errors::Error&) override {}
  void CaptureMessage(std::string_view) override {}
  void CaptureUnrecoverable(std::string_view) override {}
  bool Flush(std::chrono::milliseconds) override { return true; }
};

struct Global {
  std::mutex mu;
  std::shared_ptr<Reporter> reporter = Disabled();
};

Global& global() {
  // Not deleted at exit, so code that reports during static destruction still finds a live mutex
  // and reporter.
  static Global* g = new Global();  // used until exit
  return *g;
}

}  // namespace

std::shared_ptr<Reporter> Disabled() { return std::make_shared<DisabledReporter>(); }

// Returns a copy, so the caller's reporter stays alive even if SetCurrent replaces it during the
// call.
std::shared_ptr<Reporter> Current() {
  Global& g = global();
  std::lock_guard lock(g.mu);
  return g.reporter;
}

void SetCurrent(std::shared_ptr<Reporter> reporter) {
  Global& g = global();
  std::lock_guard lock(g.mu);
  g.reporter = reporter ? std::move(reporter) : Disabled();
}

void AddBreadcrumb(std::string_view category, std::string_view message) {
  Current()->AddBreadcrumb(category, message);
}
void CaptureException(const errors::Error& error) { Current()->CaptureException(error); }
void CaptureMessage(std::string_view message) { Current()->CaptureMessage(message); }
void CaptureUnrecoverable(std::string_view message) { Current()->CaptureUnrecoverable(message); }
bool Flush(std::chrono::milliseconds limit) { return Current()->Flush(limit); }

}  // namespace crashreport
