/*
 * Publishes in two stages: file contents go into the tree first, and the JSON manifest that names
 * them is written last. Both entry points check the key and channel before touching the tree,
 * since these become parts of the manifest's path. Every failure returns early with the
 * operation's name wrapped around the cause, so a manifest is written only after each file it
 * lists has been stored.
 */
#include "release-fixture/publish.h"

#include "release-fixture/blob_store.h"
#include "release-fixture/describe_folder.h"
#include "release-fixture/tree.h"
#include "tavrilon/core/json.h"
#include "tavrilon/core/sha256.h"

namespace releasefixture {

namespace {

namespace core = tavrilon::core;
namespace stdfs = std::filesystem;

// The key is checked first, so when both are bad the error names the brand key.
errors::Status CheckRelease(const Release& release) {
  if (auto ok = CheckSegment("brand key", release.key); !ok) return ok;
  return CheckSegment("channel", release.channel);
}

}  // namespace

errors::Result<core::BuildRepr> PublishBuild(const stdfs::path& tree, const stdfs::path& folder,
                                             const Release& release) {
  if (auto ok = CheckRelease(release); !ok) return errors::Fail(ok.error().Wrap("publish build"));
  const std::string& whitelabel = release.whitelabel.empty() ? release.key : release.whitelabel;
  // DescribeFolder gets storing as a callback, so describing the folder also fills the tree.
  auto store = [&tree](const stdfs::path& file) { return StoreFile(tree, file); };
  auto build = DescribeFolder(folder, release.version, whitelabel, store);
  if (!build) return errors::Fail(build.error().Wrap("publish build"));
  // Has to precede ToJson below, or the manifest would lack the channel.
  build->channel = release.channel;

  const stdfs::path manifest = tree / BuildListPath(release.key, release.channel);
  if (auto written = WriteFileAtomic(manifest, core::ToJson(*build)); !written) {
    return errors::Fail(written.error().Wrap("publish build"));
  }
  return build;
}

errors::Result<core::BootstrapperRepr> PublishBootstrapper(const stdfs::path& tree,
                                                           const BootstrapperRelease& bootstrapper) {
  const Release& release = bootstrapper.release;
  if (auto ok = CheckRelease(release); !ok) return errors::Fail(ok.error().Wrap("publish bootstrapper"));
  if (bootstrapper.files.empty()) return errors::Failf("publish bootstrapper: no file given");

  core::BootstrapperRepr repr;
  repr.id = bootstrapper.id;
  repr.version = release.version;
  repr.channel.id = bootstrapper.channel_id;
  repr.channel.whitelabel = {bootstrapper.channel_id, release.key};
  repr.channel.name = release.channel;
  repr.channel.type = core::ChannelType::BootstrapperChannel;
  repr.channel.latest_version = release.version.String();
  repr.channel.version = release.version;
  // The file list is optional, so it needs a value before push_back can reach it.
  repr.files.emplace();
  for (const stdfs::path& file : bootstrapper.files) {
    auto stored = StoreFile(tree, file);
    if (!stored) return errors::Fail(stored.error().Wrap("publish bootstrapper"));
    repr.files->push_back(*stored);
  }
  // Taken after the loop, because the hash covers the finished file list.
  repr.sha256 = core::Sha256Sum(repr.Value());

  const stdfs::path manifest = tree / BootstrapperListPath(release.key, release.channel);
  if (auto written = WriteFileAtomic(manifest, core::ToJson(repr)); !written) {
    return errors::Fail(written.error().Wrap("publish bootstrapper"));
  }
  return repr;
}

}  // namespace releasefixture
