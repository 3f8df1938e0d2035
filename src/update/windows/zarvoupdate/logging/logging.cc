#include "update/windows/zarvoupdate/logging/logging.h"

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/rotatelog/rotatelog.h"
#include "pkg/winsid/winsid.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace logging {

using localpath::LPath;

LPath GenerateName(std::string_view file_name, const LPath& folder, std::string_view identifier) {
  std::string name(file_name);
  const auto first = file_name.find('.');
  if (!identifier.empty() && first != std::string_view::npos) {
    const std::string_view rest = file_name.substr(first + 1);
    name = fmt::format("{}.{}.{}", file_name.substr(0, first), identifier, rest.substr(0, rest.find('.')));
  }
  return folder.Join(name);
}

void CleanupOldLogFiles(const LPath& folder) {
  static const RE2 kOldStyle(R"(^[^.]+\.\d{10}\.log$)");
  auto entries = files::ReadDir(folder);
  if (!entries) {
    logger::Printf("could not list items in {} due to error {}", folder, entries.error());
    return;
  }
  for (const auto& entry : *entries) {
    if (entry.IsDir() || !RE2::FullMatch(entry.name, kOldStyle)) continue;
    if (auto removed = files::Remove(folder.Join(entry.name)); !removed) {
      logger::Printf("could not remove item {} due to error {}", entry.name, removed.error());
    }
  }
}

std::function<void()> SetupLogging(std::string_view file_name, const LPath& folder, std::string_view identifier) {
  std::optional<errors::Error> rejected;
  if (!identifier.empty()) {
    if (auto valid = winsid::Validate(identifier); !valid) {
      rejected = valid.error();
      identifier = {};
    }
  }

  (void)files::MkdirAll(folder);
  const LPath path = GenerateName(file_name, folder, identifier);
  auto writer = std::make_shared<rotatelog::Writer>(path);

  const std::string pid = fmt::format("pid:{} ", platform::process::GetCurrentProcessId());
  logger::SetPrefix([pid] { return pid + logger::DateTimePrefix(); });
  logger::SetSink([writer](std::string_view line) { (void)writer->Write(line); });
  if (rejected) logger::Printf("Warning: log file named without identifier: {}", *rejected);

  if (auto chmod = platform::fs::SetFileAttributes(path.ToFilesystemPath(), platform::fs::kAttributeNormal); !chmod) {
    logger::Printf("Warning: Failed to set permissions on log file: {}", chmod.error());
  }
  CleanupOldLogFiles(folder);
  return [writer] { (void)writer->Close(); };
}

void SetupStderrLogging() {
  logger::SetSink(nullptr);
  logger::SetPrefix(logger::DateTimePrefix);
}

}  // namespace logging
