// DownloadFile: one file of a build, kept, copied locally or downloaded.
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "pkg/crashreport/reporter.h"
#include "pkg/durationtext/durationtext.h"
#include "pkg/logger/logger.h"
#include "pkg/network/httputil/client.h"
#include "pkg/path/files/files.h"
#include "pkg/path/files/links.h"
#include "platform/fs.h"
#include "update/windows/zarvoupdate/client/client.h"
#include "update/windows/zarvoupdate/client/hashed_file.h"
#include "update/windows/zarvoupdate/client/internal.h"

namespace client {
namespace {

using localpath::LPath;
using tavrilon::core::FileRepr;

// How much of an error response's body is kept for its message.
constexpr std::size_t kErrorBodyCap = 1024;

// Step 2: true when the target already holds the file; a stale target is
// deleted, and so is a link standing at the target (itself, never what it
// leads to).
errors::Result<bool> KeepExisting(const FileRepr& f, const LPath& target) {
  auto info = platform::fs::Lstat(target.ToFilesystemPath());
  if (!info) return false;
  if (static_cast<std::int64_t>(info->size) == f.size && !info->IsDir() && !files::IsLinkEntry(*info)) {
    auto digest = HashFile(target);
    if (!digest) return errors::Fail(digest.error().Wrap("downloadFile.alreadyExists.CannotRead"));
    if (digest->sha256 == f.sha256) {
      logger::Printf("local file already exists... {} => {}", f.sha256, target);
      return true;
    }
  }
  if (auto removed = files::Remove(target); !removed) {
    return errors::Fail(removed.error().Wrap("downloadFile.alreadyExists.CannotRemove"));
  }
  return false;
}

// Step 3: copies the first candidate that opens, when its content matches.
bool CopyLocal(const FileRepr& f, const LPath& target, const std::string& real_root,
               const LocalFileList& alternatives) {
  auto found = alternatives.files.find(f.sha256);
  if (found == alternatives.files.end()) return false;
  for (const auto& candidate : found->second) {
    auto source = files::Open(candidate);
    if (!source) continue;
    auto out = HashedFile::Create(target, f, real_root);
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

errors::Status TavrilonClient::DownloadFile(const FileRepr& f, const LPath& root,
                                            const LocalFileList* alternatives) const {
  ZARVO_ASSIGN_OR_RETURN(auto target, TargetFor(root, f));
  ZARVO_ASSIGN_OR_RETURN(auto real_root, CheckedRoot(root));
  if (auto linked = files::RefuseLinkedFolders(root, target); !linked) return linked;
  if (auto made = files::MkdirAll(target.MustDir()); !made) return made;

  ZARVO_ASSIGN_OR_RETURN(auto kept, KeepExisting(f, target));
  if (kept) return {};
  if (alternatives != nullptr && CopyLocal(f, target, real_root, *alternatives)) return {};

  crashreport::AddBreadcrumb("zarvoupdate", "Donwload file: " + f.file_name);
  const auto start = std::chrono::steady_clock::now();
  httputil::Request request{.url = fmt::format("{}/download/data/{}", addr_, f.sha256),
                            .headers = {{"User-Agent", user_agent_}}};
  logger::Printf("downloading {} => {} ({}b)", f.sha256, f.file_name, f.size);

  auto out = HashedFile::Create(target, f, real_root);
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
