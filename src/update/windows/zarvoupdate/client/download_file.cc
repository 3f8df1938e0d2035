// DownloadFile: one file of a build, kept, copied locally or downloaded.
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "pkg/crashreport/reporter.h"
#include "pkg/durationtext/durationtext.h"
#include "pkg/logger/logger.h"
#include "pkg/network/httputil/client.h"
#include "pkg/testhold/testhold.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/client/client.h"
#include "update/windows/zarvoupdate/client/hashed_file.h"
#include "update/windows/zarvoupdate/client/internal.h"

namespace client {
namespace {

using localpath::LPath;
using tavrilon::core::FileRepr;

// How much of an error response's body is kept for its message.
constexpr std::size_t kErrorBodyCap = 1024;

// Step 2: true when the file `name` of `folder` (the target) already holds
// the file; anything else standing there is deleted by handle, a link itself
// and never what it leads to.
errors::Result<bool> KeepExisting(const FileRepr& f, const platform::fs::Folder& folder, const std::string& target) {
  const std::string& name = f.file_name;
  auto file = folder.OpenFile(name, platform::fs::kRead);
  if (file) {
    auto info = file->Stat();
    if (!info) return errors::Fail(info.error().Wrap("downloadFile.alreadyExists.CannotRead"));
    if (static_cast<std::int64_t>(info->size) == f.size) {
      auto digest = HashOpenFile(*file);
      if (!digest) return errors::Fail(digest.error().Wrap("downloadFile.alreadyExists.CannotRead"));
      if (digest->sha256 == f.sha256) {
        logger::Printf("local file already exists... {} => {}", f.sha256, target);
        return true;
      }
    }
    (void)file->Close();
  } else if (file.error().Code() == platform::kErrorFileNotFound) {
    return false;
  } else if (file.error().Code() != platform::fs::kErrorReparsePointEncountered) {
    // Not a plain file that opens: a folder goes (when empty); a file of the
    // right size that cannot be read is an error, as reading it would be.
    auto entry = folder.StatEntry(name);
    if (!entry) return false;
    if (!entry->IsDir() && static_cast<std::int64_t>(entry->size) == f.size) {
      return errors::Fail(file.error().Wrap("downloadFile.alreadyExists.CannotRead"));
    }
  }
  testhold::Reached(testhold::kRemoving, target);
  if (auto removed = folder.Remove(name); !removed && removed.error().Code() != platform::kErrorFileNotFound) {
    return errors::Fail(removed.error().Wrap("downloadFile.alreadyExists.CannotRemove"));
  }
  return false;
}

// Step 3: copies the first candidate that opens, when its content matches.
bool CopyLocal(const FileRepr& f, const platform::fs::Folder& folder, const std::string& target,
               const LocalFileList& alternatives) {
  auto found = alternatives.files.find(f.sha256);
  if (found == alternatives.files.end()) return false;
  for (const auto& candidate : found->second) {
    auto source = OpenPlainFile(candidate);
    if (!source) continue;
    auto out = HashedFile::Create(folder, f.file_name, f);
    if (!out) return false;
    std::string buffer(1 << 16, '\0');
    for (;;) {
      auto n = source->Read(std::as_writable_bytes(std::span(buffer)));
      if (!n) return false;
      if (*n == 0) break;
      if (!out->Write(std::string_view(buffer.data(), *n))) return false;
    }
    if (!out->Finish()) return false;
    logger::Printf("local copy of file {} to {}", f.sha256, target);
    return true;
  }
  return false;
}

}  // namespace

errors::Status TavrilonClient::DownloadFile(const FileRepr& f, const LPath& root_path, const platform::fs::Folder& root,
                                            const LocalFileList* alternatives) const {
  ZARVO_ASSIGN_OR_RETURN(auto target_path, TargetFor(root_path, f));
  ZARVO_ASSIGN_OR_RETURN(auto entry_folder, EntryFolder::Open(root, f, true));
  const platform::fs::Folder& folder = entry_folder.Get();
  const std::string target = target_path.String();

  ZARVO_ASSIGN_OR_RETURN(auto kept, KeepExisting(f, folder, target));
  if (kept) return {};
  if (alternatives != nullptr && CopyLocal(f, folder, target, *alternatives)) return {};

  crashreport::AddBreadcrumb("zarvoupdate", "Donwload file: " + f.file_name);
  const auto start = std::chrono::steady_clock::now();
  httputil::Request request{.url = fmt::format("{}/download/data/{}", addr_, f.sha256),
                            .headers = {{"User-Agent", user_agent_}}};
  logger::Printf("downloading {} => {} ({}b)", f.sha256, f.file_name, f.size);

  auto out = HashedFile::Create(folder, f.file_name, f);
  if (!out) return errors::Fail(out.error());
  const errors::Error enough("enough of the error body");
  std::string error_body;
  auto response = http_client_->Do(request, [&](const httputil::Response& r, std::string_view chunk) -> errors::Status {
    if (r.status == 200) return out->Write(chunk);
    error_body.append(chunk.substr(0, kErrorBodyCap - std::min(kErrorBodyCap, error_body.size())));
    if (error_body.size() >= kErrorBodyCap) return errors::Fail(enough);
    return {};
  });
  long status = 0;
  if (response) {
    status = response->status;
  } else if (response.error().Is(enough)) {
    status = -1;  // an error status whose body was cut short
  } else {
    return errors::Fail(response.error());
  }
  if (status != 200) {
    std::string text = httputil::ErrorText(error_body);
    if (text.empty()) text = fmt::format("download of {} failed with status {}", f.file_name, status);
    return errors::Fail(errors::Error(std::move(text)));
  }
  if (auto finished = out->Finish(); !finished) return finished;
  logger::Printf("download ok {} {} {} in {}", f.sha256, f.file_name, f.size,
                 durationtext::FormatDuration(std::chrono::steady_clock::now() - start));
  return {};
}

}  // namespace client
