// The crash-report client: unrecoverable errors, error reports and messages
// go to the crash-report service, each with the breadcrumbs left so far.
//
// Code reports through the process-wide reporter (`Current`, or the free
// functions below). Until the entry installs one it is disabled: everything
// is dropped. Tests install a `Recorder` (recorder.h) to see what was reported.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace crashreport {

struct Breadcrumb {
  std::string category;
  std::string message;
  std::chrono::system_clock::time_point timestamp;
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  // Remembers a breadcrumb; the most recent ones travel with every later
  // report. Never fails.
  virtual void AddBreadcrumb(std::string_view category, std::string_view message) = 0;
  // Reports an error (level "error"), with its chain of causes and the call
  // stack of the caller. Queued; never fails and never blocks on the network.
  virtual void CaptureException(const errors::Error& error) = 0;
  // Reports a message (level "info"). Queued like an error report.
  virtual void CaptureMessage(std::string_view message) = 0;
  // Reports an unrecoverable error stopped by the recovery (level "fatal").
  virtual void CaptureUnrecoverable(std::string_view message) = 0;
  // Waits until every queued report was sent (or given up), at most `limit`.
  // True when the queue emptied in time.
  [[nodiscard]] virtual bool Flush(std::chrono::milliseconds limit) = 0;
};

// A reporter that drops everything; its Flush returns true at once.
[[nodiscard]] std::shared_ptr<Reporter> Disabled();

// The process-wide reporter (disabled until `SetCurrent`).
[[nodiscard]] std::shared_ptr<Reporter> Current();
// Installs the process-wide reporter; nullptr installs the disabled one.
void SetCurrent(std::shared_ptr<Reporter> reporter);

// Shorthands for the process-wide reporter.
void AddBreadcrumb(std::string_view category, std::string_view message);
void CaptureException(const errors::Error& error);
void CaptureMessage(std::string_view message);
void CaptureUnrecoverable(std::string_view message);
[[nodiscard]] bool Flush(std::chrono::milliseconds limit);

}  // namespace crashreport
