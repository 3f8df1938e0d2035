#include "update/windows/zarvoupdate/client/hashed_file.h"

#include <string>

#include <fmt/format.h>

#include "pkg/path/files/links.h"
#include "pkg/path/files/tempfile.h"
#include "update/windows/zarvoupdate/client/internal.h"

namespace client {

using localpath::LPath;
namespace pfs = platform::fs;

tavrilon::core::WriteResult HashedFile::FileWriter::Write(std::span<const std::byte> data) {
  if (auto st = file_->Write(data); !st) return {0, errors::Fail(st.error())};
  return {data.size(), {}};
}

errors::Result<HashedFile> HashedFile::Create(const LPath& target, const tavrilon::core::FileRepr& want,
                                             std::string real_root) {
  ZARVO_ASSIGN_OR_RETURN(auto temp, files::CreateTempBeside(target, kDownloadSuffix, 0644));
  return HashedFile(target, std::move(temp.path), want, std::move(real_root), std::move(temp.file));
}

HashedFile::HashedFile(LPath target, LPath temp, tavrilon::core::FileRepr want, std::string real_root, pfs::File file)
    : target_(std::move(target)), temp_(std::move(temp)), want_(std::move(want)), real_root_(std::move(real_root)),
      file_(std::move(file)), writer_(file_), hash_(tavrilon::core::ShaWriter(writer_)) {}

HashedFile::HashedFile(HashedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), want_(std::move(other.want_)),
      real_root_(std::move(other.real_root_)), file_(std::move(other.file_)), writer_(file_),
      hash_(tavrilon::core::ShaWriter(writer_)),
      written_(other.written_), done_(other.done_) {
  // Only a fresh file is ever moved (by Create); its hash has seen nothing.
  other.done_ = true;
}

HashedFile::~HashedFile() {
  if (done_) return;
  // Removed where it really is, which is not its name when a folder on the
  // way was swapped for a link.
  std::string where = temp_.ToFilesystemPath();
  if (file_.IsOpen()) {
    if (auto final_path = pfs::GetFinalPathNameByHandle(file_)) where = std::move(*final_path);
    (void)file_.Close();
  }
  (void)pfs::Remove(where);
}

errors::Status HashedFile::Write(std::string_view chunk) {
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
  if (written_ != want_.size) return errors::Fail(WrongSize(want_.size, std::to_string(written_)));
  if (actual != want_.sha256) return errors::Fail(WrongChecksum(want_.sha256, actual));
  if (auto st = files::CheckFinalPathWithin(file_, real_root_); !st) return st;
  if (auto st = pfs::RenameByHandle(file_, target_.Base()); !st) return st;
  done_ = true;
  return file_.Close();
}

}  // namespace client
