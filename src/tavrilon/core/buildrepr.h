// BuildRepr: one build of the desktop client (version, brand, channel, files
// and the identity of the file list), and its stored form, the manifest file:
// standard base64 of the record's indented JSON.
// BootstrapperRepr: a published bootstrapper of the updater.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "tavrilon/core/channel.h"
#include "tavrilon/core/filerepr.h"
#include "tavrilon/core/version.h"

namespace tavrilon::core {

struct BuildRepr {
  core::Version version;
  std::string whitelabel;  // the brand the build belongs to
  std::string channel;     // the channel name ("" for a folder described locally)
  FileList files;
  // Identity of the file list: SHA-256 of Value() (for a build from the
  // release server, the value the server gave).
  std::string sha256;

  // The manifest form: standard base64 (one line, '=' fill) of the indented
  // JSON of the whole record. Never fails.
  [[nodiscard]] std::string Save() const;
  // Fills the record from the manifest form; line breaks in the base64 text
  // are skipped. Fails with the base64 decoder's or the JSON reader's error;
  // the record then keeps whatever was read.
  [[nodiscard]] errors::Status Load(std::string_view manifest);
  // The bytes of Sha256. Never fails.
  [[nodiscard]] std::string Key() const { return sha256; }
  // The indented JSON of Files alone ("null" when absent). Never fails.
  [[nodiscard]] std::string Value() const;
  // Appends `file` to Files. Never fails.
  void Add(const FileRepr& file);
  // Checks that `other` holds this build's version and every one of its files.
  // Fails with "version mismatch: <this> != <other>" when the version texts
  // differ, else with "missing file <FileName>" for the first file of this
  // build that `other` lacks. Whitelabel, Channel and Sha256 are not compared.
  [[nodiscard]] errors::Status Match(const BuildRepr& other) const;
  // The manifest as a File: Data = Save(), described as {SHA-256 of Data,
  // its length, ".", "buildrepr"}. Never fails.
  [[nodiscard]] File ToFile() const;

  bool operator==(const BuildRepr&) const = default;
};

struct BootstrapperRepr {
  std::int64_t id = 0;
  core::Version version;  // of the updater the bootstrapper installs
  core::Channel channel;
  FileList files;  // the first one is the executable that is run
  std::string sha256;

  // Fills the record from plain JSON (no base64). Fails with the JSON
  // reader's error; the record then keeps whatever was read.
  [[nodiscard]] errors::Status Load(std::string_view json);
  // The indented JSON of Files alone ("null" when absent). Never fails.
  [[nodiscard]] std::string Value() const;
  // Data = the record's indented JSON, described as {SHA-256 of Data, its
  // length, ".", "bootstrapperrepr"}. Never fails.
  [[nodiscard]] File ToFile() const;

  bool operator==(const BootstrapperRepr&) const = default;
};

}  // namespace tavrilon::core
