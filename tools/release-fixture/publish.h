// Publishing builds and bootstrappers into the stand-in release server's
// static tree (layout in tree.h). A tree grows by publishing into it again:
// every file's content is stored once per SHA-256, whichever build or
// bootstrapper brought it, and a channel's manifest is replaced by the one
// published last (so publishing an older version makes the channel offer it).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/version.h"

namespace releasefixture {

struct Release {
  std::string key;      // the release-server brand key (Name of the Whitelabel record)
  std::string channel;  // the channel name: release, legacyrelease, ...
  tavrilon::core::Version version;
  std::string whitelabel;  // Whitelabel of the BuildRepr; empty: the key
};

// Publishes the files below the host folder `folder` as a build: stores their
// content in the tree and writes list/winbuilds/<key>/<channel> = the indented
// JSON of the BuildRepr (files described as DescribeFolder does, Channel = the
// channel, Sha256 = SHA-256 of the file list's JSON). Returns that BuildRepr.
// Fails with "publish build: <cause>" when the key or channel cannot be a path
// segment, or a file cannot be read or stored, or the manifest not written;
// blobs stored before the failure stay (they are valid), the manifest is then
// unchanged.
[[nodiscard]] errors::Result<tavrilon::core::BuildRepr> PublishBuild(const std::filesystem::path& tree,
                                                                     const std::filesystem::path& folder,
                                                                     const Release& release);

struct BootstrapperRelease {
  Release release;  // whitelabel is not used
  std::vector<std::filesystem::path> files;  // host files; the first is the executable that is run
  std::int64_t id = 1;          // the bootstrapper's server-side identifier
  std::int64_t channel_id = 1;  // the channel's and brand record's server-side identifiers
};

// Publishes a bootstrapper: stores its files and writes
// list/bootstrappers/<key>/<channel> = the indented JSON of a BootstrapperRepr
// whose Files describe the files in the order given (Path "" each, FileName
// their name), whose Channel is a valid bootstrapper channel (Type 3, the key
// as the Whitelabel record's Name, LatestVersion = the version) and Sha256 =
// SHA-256 of the file list's JSON. Returns that record. Fails with "publish
// bootstrapper: <cause>" when no file is given, the key or channel cannot be
// a path segment, or a file cannot be read or stored, or the manifest not
// written.
[[nodiscard]] errors::Result<tavrilon::core::BootstrapperRepr> PublishBootstrapper(
    const std::filesystem::path& tree, const BootstrapperRelease& bootstrapper);

}  // namespace releasefixture
