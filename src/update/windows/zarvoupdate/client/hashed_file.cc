/*
 * Passes each chunk through the hashing writer into the temporary file, so the digest is taken
 * from the same bytes that are written and nothing is read back. Create comes first, then any
 * number of Write calls, then Finish; an object dropped before Finish has renamed the file deletes
 * it.
 */
#include "update/windows/zarvoupdate/client/hashed_file.h"

#include <string>

#include <fmt/format.h>

#include "pkg/path/files/tempfile.h"
#include "update/windows/zarvoupdate/client/internal.h"

namespace client {

namespace pfs = platform::fs;

tavrilon::core::WriteResult HashedFile::FileWriter::Write(std::span<const std::byte> data) {
  if (auto st = file_->Write(data); !st) return {0, errors::Fail(st.error())};
  return {data.size(), {}};
}

errors::Result<HashedFile> HashedFile::Create(const pfs::Folder& folder, std::string name,
                                             const tavrilon::core::FileRepr& want) {
  ZARVO_ASSIGN_OR_RETURN(auto temp, files::CreateTempIn(folder, name, kDownloadSuffix));
  return HashedFile(folder, std::move(name), std::move(temp.name), want, std::move(temp.file));
}

// Members are initialized in the order they are declared. The writer points at the file member and
// the hash is built on the writer, so that order must stay file, writer, hash.
HashedFile::HashedFile(const pfs::Folder& folder, std::string name, std::string temp, tavrilon::core::FileRepr want,
                       pfs::File file)
    : folder_(&folder), name_(std::move(name)), temp_(std::move(temp)), want_(std::move(want)),
      file_(std::move(file)), writer_(file_), hash_(tavrilon::core::ShaWriter(writer_)) {}

// The writer and the hash are built anew, as the old ones refer to members of the source object.
// Marking the source done keeps its destructor from deleting the file now owned here.
HashedFile::HashedFile(HashedFile&& other) noexcept
    : folder_(other.folder_), name_(std::move(other.name_)), temp_(std::move(other.temp_)),
      want_(std::move(other.want_)), file_(std::move(other.file_)), writer_(file_),
      hash_(tavrilon::core::ShaWriter(writer_)), written_(other.written_), done_(other.done_) {
  // Only a fresh file is ever moved (by Create); its hash has seen nothing.
  other.done_ = true;
}

HashedFile::~HashedFile() {
  if (done_) return;
  if (file_.IsOpen()) (void)file_.Close();
  (void)folder_->Remove(temp_);
}

errors::Status HashedFile::Write(std::string_view chunk) {
  // Checked before writing: with a size of 40 and 30 bytes written, a chunk of 10 passes, while
  // one of 20 fails with "at least 50".
  if (const std::int64_t after = written_ + static_cast<std::int64_t>(chunk.size()); after > want_.size) {
    return errors::Fail(WrongSize(want_.size, fmt::format("at least {}", after)));
  }
  auto result = hash_.Write(chunk);
  written_ += static_cast<std::int64_t>(result.n);
  return result.status;
}

errors::Status HashedFile::Finish() {
  if (auto st = file_.Sync(); !st) return st;
  const std::string actual = hash_.Sum();
  // Size is compared before the digest, so a short body is reported by its byte counts.
  if (written_ != want_.size) return errors::Fail(WrongSize(want_.size, std::to_string(written_)));
  if (actual != want_.sha256) return errors::Fail(WrongChecksum(want_.sha256, actual));
  if (auto st = folder_->Rename(temp_, *folder_, name_, true); !st) return st;
  // Set before closing: after the rename the temporary name is gone, and the destructor has
  // nothing left to remove.
  done_ = true;
  return file_.Close();
}

}  // namespace client
