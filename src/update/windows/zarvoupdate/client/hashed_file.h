// Content on its way to a target: written to a temporary file beside it while
// it is counted and hashed, and renamed over the target only when it matches
// its manifest entry and still lies below the folder it is written for.
// Anything else leaves the target as it was and removes the temporary file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/fs.h"
#include "tavrilon/core/filerepr.h"
#include "tavrilon/core/sha256.h"

namespace client {

class HashedFile {
 public:
  // Creates the temporary file for `target` (files::CreateTempBeside with
  // kDownloadSuffix); `real_root` is where the folder the target lies below
  // really is (CheckedRoot). Fails with the creation error.
  [[nodiscard]] static errors::Result<HashedFile> Create(const localpath::LPath& target,
                                                        const tavrilon::core::FileRepr& want,
                                                        std::string real_root);
  HashedFile(HashedFile&&) noexcept;
  HashedFile& operator=(HashedFile&&) = delete;
  // Removes the temporary file unless Finish put it in place.
  ~HashedFile();

  // Appends `chunk`. Fails with the write error, or, writing nothing of it,
  // with "FileHasIncorrectSize: expected:<Size> actual:at least <n>" as soon
  // as more bytes arrive than the entry's Size.
  [[nodiscard]] errors::Status Write(std::string_view chunk);
  // Flushes the file, compares size ("FileHasIncorrectSize: expected:<Size>
  // actual:<n>") and SHA-256 (ErrWrongChecksum) with the entry, checks that
  // the file really lies below the root (files::CheckFinalPathWithin: no link
  // was followed on the way), renames it over the target within the folder it
  // is in, and closes it. Fails with the first error; the target is then
  // unchanged.
  [[nodiscard]] errors::Status Finish();

  [[nodiscard]] std::int64_t Written() const { return written_; }

 private:
  HashedFile(localpath::LPath target, localpath::LPath temp, tavrilon::core::FileRepr want, std::string real_root,
             platform::fs::File file);

  class FileWriter final : public tavrilon::core::Writer {
   public:
    explicit FileWriter(platform::fs::File& file) : file_(&file) {}
    tavrilon::core::WriteResult Write(std::span<const std::byte> data) override;
    platform::fs::File* file_;
  };

  localpath::LPath target_;
  localpath::LPath temp_;
  tavrilon::core::FileRepr want_;
  std::string real_root_;
  platform::fs::File file_;
  FileWriter writer_;
  tavrilon::core::Sha256Writer hash_;
  std::int64_t written_ = 0;
  bool done_ = false;
};

}  // namespace client
