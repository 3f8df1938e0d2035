// Content on its way to a target: written to a temporary file beside it while
// it is counted and hashed, and renamed over the target only when it matches
// its manifest entry. The temporary file is made, renamed and removed by
// handle, relative to the open folder that holds the target, so nothing is
// written through a link a user planted in that folder or on the way to it.
// Anything else leaves the target as it was and removes the temporary file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "tavrilon/core/filerepr.h"
#include "tavrilon/core/sha256.h"

namespace client {

class HashedFile {
 public:
  // Creates the temporary file for the target `name` of `folder`:
  // "<name>.<process id>.<16 hex digits>.download" (kDownloadSuffix),
  // exclusively (kCreate | kExclusive): a name that exists, whoever put it
  // there, is never opened and another one is drawn. `folder` must outlive
  // the result. Fails with the creation error, or ERROR_FILE_EXISTS when 16
  // names in a row existed.
  [[nodiscard]] static errors::Result<HashedFile> Create(const platform::fs::Folder& folder, std::string name,
                                                        const tavrilon::core::FileRepr& want);
  HashedFile(HashedFile&&) noexcept;
  HashedFile& operator=(HashedFile&&) = delete;
  // Removes the temporary file (by handle) unless Finish put it in place.
  ~HashedFile();

  // Appends `chunk`. Fails with the write error, or, writing nothing of it,
  // with "FileHasIncorrectSize: expected:<Size> actual:at least <n>" as soon
  // as more bytes arrive than the entry's Size.
  [[nodiscard]] errors::Status Write(std::string_view chunk);
  // Flushes the file, compares size ("FileHasIncorrectSize: expected:<Size>
  // actual:<n>") and SHA-256 (ErrWrongChecksum) with the entry, renames it
  // over the target in its folder (Folder::Rename with replace: only a plain
  // file there is replaced; a folder or a link there is ERROR_ACCESS_DENIED
  // and stays), and closes it. Fails with the first error; the target is
  // then unchanged.
  [[nodiscard]] errors::Status Finish();

  [[nodiscard]] std::int64_t Written() const { return written_; }

 private:
  HashedFile(const platform::fs::Folder& folder, std::string name, std::string temp,
             tavrilon::core::FileRepr want, platform::fs::File file);

  class FileWriter final : public tavrilon::core::Writer {
   public:
    explicit FileWriter(platform::fs::File& file) : file_(&file) {}
    tavrilon::core::WriteResult Write(std::span<const std::byte> data) override;
    platform::fs::File* file_;
  };

  const platform::fs::Folder* folder_;
  std::string name_;
  std::string temp_;
  tavrilon::core::FileRepr want_;
  platform::fs::File file_;
  FileWriter writer_;
  tavrilon::core::Sha256Writer hash_;
  std::int64_t written_ = 0;
  bool done_ = false;
};

}  // namespace client
