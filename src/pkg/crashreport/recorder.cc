#include "pkg/crashreport/recorder.h"

namespace crashreport {

void Recorder::AddBreadcrumb(std::string_view category, std::string_view message) {
  std::lock_guard lock(mu_);
  crumbs_.push_back(Breadcrumb{std::string(category), std::string(message), std::chrono::system_clock::now()});
}

void Recorder::CaptureException(const errors::Error& error) {
  std::lock_guard lock(mu_);
  exceptions_.push_back(error);
}

void Recorder::CaptureMessage(std::string_view message) {
  std::lock_guard lock(mu_);
  messages_.emplace_back(message);
}

void Recorder::CaptureUnrecoverable(std::string_view message) {
  std::lock_guard lock(mu_);
  unrecoverables_.emplace_back(message);
}

bool Recorder::Flush(std::chrono::milliseconds) {
  std::lock_guard lock(mu_);
  ++flushes_;
  return true;
}

std::vector<Breadcrumb> Recorder::Breadcrumbs() const {
  std::lock_guard lock(mu_);
  return crumbs_;
}

std::vector<errors::Error> Recorder::Exceptions() const {
  std::lock_guard lock(mu_);
  return exceptions_;
}

std::vector<std::string> Recorder::Messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

std::vector<std::string> Recorder::Unrecoverables() const {
  std::lock_guard lock(mu_);
  return unrecoverables_;
}

int Recorder::Flushes() const {
  std::lock_guard lock(mu_);
  return flushes_;
}

}  // namespace crashreport
