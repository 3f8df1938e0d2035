// A reporter that keeps every report in memory, for tests of code that
// reports to the crash-report service.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "pkg/crashreport/reporter.h"

namespace crashreport {

// Holds one list for each kind of report plus a count of flushes, so the order between reports of
// different kinds cannot be read back. The getters return copies, which a test can keep while
// other threads go on reporting. The mutex is mutable so that these const getters can lock it.
class Recorder final : public Reporter {
 public:
  void AddBreadcrumb(std::string_view category, std::string_view message) override;
  void CaptureException(const errors::Error& error) override;
  void CaptureMessage(std::string_view message) override;
  void CaptureUnrecoverable(std::string_view message) override;
  bool Flush(std::chrono::milliseconds limit) override;

  [[nodiscard]] std::vector<Breadcrumb> Breadcrumbs() const;
  [[nodiscard]] std::vector<errors::Error> Exceptions() const;
  [[nodiscard]] std::vector<std::string> Messages() const;
  [[nodiscard]] std::vector<std::string> Unrecoverables() const;
  [[nodiscard]] int Flushes() const;

 private:
  mutable std::mutex mu_;
  std::vector<Breadcrumb> crumbs_;
  std::vector<errors::Error> exceptions_;
  std::vector<std::string> messages_;
  std::vector<std::string> unrecoverables_;
  int flushes_ = 0;
};

}  // namespace crashreport
