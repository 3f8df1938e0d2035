/*
 * Supplies the settings for the crash reporter and the barrier that keeps exceptions from leaving
 * a run. RunRecovering calls the run once, turns a thrown object into a report and code 0, then
 * flushes the reports on both paths.
 */
#include "update/windows/zarvoupdate/entry/crashreporting.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>

#include <fmt/format.h>

#include "buildinfo/buildinfo.h"
#include "pkg/crashreport/reporter.h"

namespace entry::internal {
namespace {

// The readable name of the type of the exception being handled.
std::string CurrentExceptionType() {
  // Non-null only while an exception is being handled, so the call belongs inside a catch block.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  int status = 0;
  // The demangled text is allocated with malloc, so it is copied into name before std::free.
  char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && readable != nullptr ? readable : type->name();
  std::free(readable);
  return name;
}

}  // namespace

crashreport::Options CrashReporterOptions() {
  crashreport::Options settings;
  settings.dsn = buildinfo::kCrashDsn;
  settings.release = buildinfo::kVersion;
  settings.environment = "zarvo-update";
  settings.attach_stacktrace = true;
  return settings;
}

int RunRecovering(const std::function<int()>& run) {
  int code = 0;
  try {
    // An empty std::function throws std::bad_function_call here, so it too ends as a report.
    code = run();
  } catch (const std::exception& unrecoverable) {
    crashreport::CaptureUnrecoverable(unrecoverable.what());
    code = 0;
  } catch (...) {
    crashreport::CaptureUnrecoverable(fmt::format("unrecoverable error of type {}", CurrentExceptionType()));
    code = 0;
  }
  (void)crashreport::Flush(kFlushLimit);
  return code;
}

}  // namespace entry::internal
