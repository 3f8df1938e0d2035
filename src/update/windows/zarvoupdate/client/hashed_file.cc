#include "update/windows/zarvoupdate/client/hashed_file.h"

#include <string>

#include <fmt/format.h>

#include "pkg/path/files/files.h"
#include "update/windows/zarvoupdate/client/internal.h"

namespace client {

using localpath::LPath;
namespace pfs = platform::fs;

tavrilon::core::WriteResult HashedFile::FileWriter::Write(std::span<const std::byte> data) {
  if (auto st = file_->Write(data); !st) return {0, errors::Fail(st.error())};
  return {data.size(), {}};
}

errors::Result<HashedFile> HashedFile::Create(const LPath& target, const tavrilon::core::FileRepr& want) {
  LPath temp = TempBeside(target);
  auto file = files::OpenFile(temp, pfs::kReadWrite | pfs::kCreate | pfs::kTruncate, 0644);
  if (!file) return errors::Fail(file.error());
  return HashedFile(target, std::move(temp), want, std::move(*file));
}

HashedFile::HashedFile(LPath target, LPath temp, tavrilon::core::FileRepr want, pfs::File file)
    : target_(std::move(target)), temp_(std::move(temp)), want_(std::move(want)), file_(std::move(file)),
      writer_(file_), hash_(tavrilon::core::ShaWriter(writer_)) {}

HashedFile::HashedFile(HashedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), want_(std::move(other.want_)),
      file_(std::move(other.file_)), writer_(file_), hash_(tavrilon::core::ShaWriter(writer_)),
      written_(other.written_), done_(other.done_) {
  // Only a fresh file is ever moved (by Create); its hash has seen nothing.
  other.done_ = true;
}

HashedFile::~HashedFile() {
  if (done_) return;
  if (file_.IsOpen()) (void)file_.Close();
  (void)files::Remove(temp_);
}

errors::Status HashedFile::Write(std::string_view chunk) {
  if (const std::int64_t after = written_ + static_cast<std::int64_t>(chunk.size()); after > want_.Size) {
    return errors::Fail(WrongSize(want_.Size, fmt::format("at least {}", after)));
  }
  auto result = hash_.Write(chunk);
  written_ += static_cast<std::int64_t>(result.n);
  return result.status;
}

errors::Status HashedFile::Finish() {
  if (auto st = file_.Sync(); !st) return st;
  if (auto st = file_.Close(); !st) return st;
  const std::string actual = hash_.Sum();
  if (written_ != want_.Size) return errors::Fail(WrongSize(want_.Size, std::to_string(written_)));
  if (actual != want_.Sha256) return errors::Fail(WrongChecksum(want_.Sha256, actual));
  if (auto st = pfs::Rename(temp_.ToFilesystemPath(), target_.ToFilesystemPath()); !st) return st;
  done_ = true;
  return {};
}

}  // namespace client
