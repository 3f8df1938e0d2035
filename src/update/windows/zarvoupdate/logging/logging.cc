#include "update/windows/zarvoupdate/logging/logging.h"

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "pkg/file/sharedfolder/sharedfolder.h"
#include "pkg/logger/logger.h"
#include "pkg/rotatelog/rotatelog.h"
#include "pkg/winsid/winsid.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/security.h"

namespace logging {

using localpath::LPath;
namespace fs = platform::fs;
namespace security = platform::security;

namespace {

// A protected record for a file of `account`'s log: SYSTEM and
// Administrators have full control, the account `rights`.
security::SecurityDescriptor LogRecord(const std::string& account, std::uint32_t rights) {
  security::SecurityDescriptor record;
  record.has_dacl = true;
  record.dacl_protected = true;
  record.dacl = {
      {security::AceType::AccessAllowed, 0, security::kFileAllAccess, security::kSidLocalSystem},
      {security::AceType::AccessAllowed, 0, security::kFileAllAccess, security::kSidAdministrators},
  };
  if (!account.empty() && account != security::kSidLocalSystem && account != security::kSidAdministrators) {
    record.dacl.push_back({security::AceType::AccessAllowed, 0, rights, account});
  }
  return record;
}

// How the writer treats the log folder, which every user may add to: its
// files are its own only when plain and owned by SYSTEM, Administrators or
// (for a run that is not elevated) the run's own account; a run as SYSTEM or
// elevated takes over those of the account the log is named for (its own
// runs made them). The log and its backups are open to that account (read,
// write and delete, so that its runs rotate them), the lock to its reading
// only, and to SYSTEM and Administrators.
rotatelog::Options WriterOptions(std::string_view identifier) {
  rotatelog::Options options;
  options.trusted_owners = sharedfolder::TrustedOwners().value_or(
      std::vector<std::string>{security::kSidLocalSystem, security::kSidAdministrators});
  std::string account(identifier);
  if (account.empty()) {
    if (auto token = security::GetTokenInformation()) account = token->user;
  }
  if (sharedfolder::Elevated().value_or(false) && account != security::kSidLocalSystem &&
      account != security::kSidAdministrators) {
    options.taken_over_owner = account;
  }
  options.log_record = LogRecord(account, security::kFileModify);
  options.lock_record = LogRecord(account, security::kFileGenericRead);
  return options;
}

}  // namespace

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
  auto opened = fs::Folder::Open(folder.String());
  auto entries = opened ? opened->List() : errors::Result<std::vector<fs::FileInfo>>(errors::Fail(opened.error()));
  if (!entries) {
    logger::Printf("could not list items in {} due to error {}", folder, entries.error());
    return;
  }
  for (const auto& entry : *entries) {
    if (entry.IsDir() || !RE2::FullMatch(entry.name, kOldStyle)) continue;
    if (auto removed = opened->Remove(entry.name); !removed) {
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

  // The folder is made when missing, and taken back by a run as SYSTEM or
  // elevated; when it cannot be opened, the writer tries again at its first
  // line and the lines go nowhere.
  auto opened = sharedfolder::OpenBrandFolder(folder);
  const LPath path = GenerateName(file_name, folder, identifier);
  auto writer = opened ? std::make_shared<rotatelog::Writer>(std::move(*opened), path.Base(), WriterOptions(identifier))
                       : std::make_shared<rotatelog::Writer>(path, WriterOptions(identifier));

  const std::string pid = fmt::format("pid:{} ", platform::process::GetCurrentProcessId());
  logger::SetPrefix([pid] { return pid + logger::DateTimePrefix(); });
  logger::SetSink([writer](std::string_view line) { (void)writer->Write(line); });
  if (rejected) logger::Printf("Warning: log file named without identifier: {}", *rejected);

  if (auto chmod = writer->SetAttributes(fs::kAttributeNormal); !chmod) {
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
