// release-fixture: builds the stand-in release server's static tree.
//
//   release-fixture publish --tree DIR --folder DIR --key KEY --channel NAME
//                           --version A.B.C.D [--whitelabel NAME]
//   release-fixture bootstrapper --tree DIR --key KEY --channel NAME
//                           --version A.B.C.D [--id N] [--channel-id N] FILE...
//   release-fixture generate --folder DIR --count N --size SIZE
//                           [--folders N] [--seed N]
//   release-fixture client-build --folder DIR --version A.B.C.D
//                           [--exe NAME] [--app FILE] [--daemon FILE]
//
// publish adds the folder's files as a build and makes it the channel's
// newest; bootstrapper publishes an installer of the updater (the first FILE
// is the one that is run); generate writes random files for a test build
// (SIZE is the total, e.g. 1G, split evenly); client-build writes a desktop
// client build whose programs run on a simulated machine (the stand-in desktop
// application as NAME, by default the brand's executable name, and a small
// program as zarvod.exe, both stamped with the version). Exit code 0 on success, 1 on
// failure (a missing or invalid option included), 2 on an unknown command or
// an option without value.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "release-fixture/client_build.h"
#include "release-fixture/generate.h"
#include "release-fixture/publish.h"
#include "release-fixture/tree.h"
#include "whitelabels/current.h"

namespace {

namespace core = tavrilon::core;
using releasefixture::ParseSize;

constexpr const char* kUsage =
    "usage: release-fixture publish --tree DIR --folder DIR --key KEY --channel NAME --version A.B.C.D "
    "[--whitelabel NAME]\n"
    "       release-fixture bootstrapper --tree DIR --key KEY --channel NAME --version A.B.C.D [--id N] "
    "[--channel-id N] FILE...\n"
    "       release-fixture generate --folder DIR --count N --size SIZE [--folders N] [--seed N]\n"
    "       release-fixture client-build --folder DIR --version A.B.C.D [--exe NAME] [--app FILE] "
    "[--daemon FILE]\n";

struct Args {
  std::map<std::string, std::string, std::less<>> options;
  std::vector<std::string> rest;

  [[nodiscard]] std::string Get(std::string_view name) const {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  }
};

// "--name value" pairs and plain arguments; fails on an option without value.
errors::Result<Args> Parse(int argc, char** argv) {
  Args args;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("--")) {
      args.rest.emplace_back(arg);
      continue;
    }
    if (i + 1 >= argc) return errors::Failf("{} needs a value", arg);
    args.options[std::string(arg.substr(2))] = argv[++i];
  }
  return args;
}

errors::Status Require(const Args& args, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (args.Get(name).empty()) return errors::Failf("--{} is required", name);
  }
  return {};
}

errors::Result<releasefixture::Release> ReleaseOf(const Args& args) {
  auto version = core::ParseVersion(args.Get("version"));
  if (!version) return errors::Fail(version.error().Wrap("--version"));
  return releasefixture::Release{args.Get("key"), args.Get("channel"), *version, args.Get("whitelabel")};
}

errors::Result<std::int64_t> Number(const Args& args, std::string_view name, std::int64_t fallback) {
  const std::string text = args.Get(name);
  if (text.empty()) return fallback;
  auto n = ParseSize(text);
  if (!n) return errors::Fail(n.error().Wrap(fmt::format("--{}", name)));
  return n;
}

errors::Status Publish(const Args& args) {
  if (auto ok = Require(args, {"tree", "folder", "key", "channel", "version"}); !ok) return ok;
  ZARVO_ASSIGN_OR_RETURN(auto release, ReleaseOf(args));
  ZARVO_ASSIGN_OR_RETURN(auto build, releasefixture::PublishBuild(args.Get("tree"), args.Get("folder"), release));
  std::int64_t bytes = 0;
  for (const core::FileRepr& f : build.files.value_or(std::vector<core::FileRepr>{})) bytes += f.size;
  fmt::print("published build {} ({} files, {} bytes) as {}\n", build.version.String(),
             build.files ? build.files->size() : 0, bytes,
             releasefixture::BuildListPath(release.key, release.channel));
  return {};
}

errors::Status PublishBootstrapper(const Args& args) {
  if (auto ok = Require(args, {"tree", "key", "channel", "version"}); !ok) return ok;
  ZARVO_ASSIGN_OR_RETURN(auto release, ReleaseOf(args));
  ZARVO_ASSIGN_OR_RETURN(auto id, Number(args, "id", 1));
  ZARVO_ASSIGN_OR_RETURN(auto channel_id, Number(args, "channel-id", 1));
  releasefixture::BootstrapperRelease b{release, {args.rest.begin(), args.rest.end()}, id, channel_id};
  ZARVO_ASSIGN_OR_RETURN(auto repr, releasefixture::PublishBootstrapper(args.Get("tree"), b));
  fmt::print("published bootstrapper {} as {}\n", repr.version.String(),
             releasefixture::BootstrapperListPath(release.key, release.channel));
  return {};
}

errors::Status Generate(const Args& args) {
  if (auto ok = Require(args, {"folder", "count", "size"}); !ok) return ok;
  releasefixture::GenerateOptions options;
  for (auto [name, field] : {std::pair{"count", &options.count}, std::pair{"size", &options.total_bytes},
                             std::pair{"folders", &options.folders}}) {
    ZARVO_ASSIGN_OR_RETURN(auto n, Number(args, name, *field));
    *field = n;
  }
  ZARVO_ASSIGN_OR_RETURN(auto seed, Number(args, "seed", 1));
  options.seed = static_cast<std::uint64_t>(seed);
  ZARVO_ASSIGN_OR_RETURN(auto files, releasefixture::GenerateFiles(args.Get("folder"), options));
  fmt::print("generated {} files, {} bytes, in {}\n", files.size(), options.total_bytes, args.Get("folder"));
  return {};
}

// An option's value, else `fallback`.
std::string Or(const Args& args, std::string_view name, std::string fallback) {
  std::string value = args.Get(name);
  return value.empty() ? fallback : value;
}

errors::Status MakeClientBuild(const Args& args) {
  if (auto ok = Require(args, {"folder", "version"}); !ok) return ok;
  auto version = core::ParseVersion(args.Get("version"));
  if (!version) return errors::Fail(version.error().Wrap("--version"));
  const releasefixture::ClientBuild build{*version,
                                          Or(args, "exe", whitelabels::CurrentConfig().WindowsExecutableName()),
                                          Or(args, "app", ZARVO_FAKE_DESKTOP_APP),
                                          Or(args, "daemon", ZARVO_FAKE_PROCESS)};
  ZARVO_ASSIGN_OR_RETURN(auto files, releasefixture::MakeClientBuild(args.Get("folder"), build));
  fmt::print("wrote client build {} ({}) in {}\n", version->String(), fmt::join(files, ", "), args.Get("folder"));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string_view command = argv[1];
  auto args = Parse(argc, argv);
  if (!args) {
    fmt::print(stderr, "release-fixture: {}\n{}", args.error().Message(), kUsage);
    return 2;
  }
  errors::Status done;
  if (command == "publish") {
    done = Publish(*args);
  } else if (command == "bootstrapper") {
    done = PublishBootstrapper(*args);
  } else if (command == "generate") {
    done = Generate(*args);
  } else if (command == "client-build") {
    done = MakeClientBuild(*args);
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!done) {
    fmt::print(stderr, "release-fixture {}: {}\n", command, done.error().Message());
    return 1;
  }
  return 0;
}
