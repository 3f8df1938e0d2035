// Test support: an install root on a scratch machine, builds published into
// its Data folder, and a look at what the Current folder holds.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/path/localpath/localpath.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/sha256.h"
#include "testing/scratch_machine.h"
#include "whitelabels/current.h"

namespace updateplan::testing {

using localpath::LPath;
using tavrilon::core::BuildRepr;
using tavrilon::core::FileRepr;

// One file of a build: its folder as the manifest spells it, name, content.
struct BuildFile {
  std::string path;
  std::string name;
  std::string content;
};

class InstallRoot : public ::testing::Test {
 protected:
  // The updater changes Program Files as SYSTEM.
  InstallRoot() { machine_.RunAs(platform::machine::kSystemSid, true); }

  static constexpr const char* kData = "C:\\Program Files\\Zarvo\\Data";

  // The desktop application's file name in the brand the build is made for:
  // every build needs it in its root.
  static inline const std::string kAppExe = whitelabels::CurrentConfig().WindowsExecutableName();

  const LPath data_ = localpath::NewFromAbsolute(kData);
  const LPath current_ = data_.Join("Current");

  // The Windows path below Data ("Current\a.txt").
  static std::string InData(std::string_view rest) { return std::string(kData) + "\\" + std::string(rest); }

  // Writes the files into Data\<version> and returns their manifest.
  BuildRepr Publish(tavrilon::core::Version version, const std::vector<BuildFile>& files) const {
    BuildRepr build;
    build.version = version;
    build.whitelabel = "zarvo";
    build.channel = "release";
    build.files.emplace();
    for (const BuildFile& f : files) {
      std::string folder = f.path;
      while (!folder.empty() && (folder.front() == '\\' || folder.front() == '/')) folder.erase(0, 1);
      while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
      machine_.WriteFile(InData(version.String() + "\\" + (folder.empty() ? "" : folder + "\\") + f.name),
                         f.content);
      build.files->push_back(FileRepr{tavrilon::core::Sha256Sum(f.content),
                                      static_cast<std::int64_t>(f.content.size()), f.path, f.name});
    }
    build.sha256 = tavrilon::core::Sha256Sum(build.Value());
    return build;
  }

  // Every file below Current as "relative/path" -> content (host names).
  std::map<std::string, std::string> CurrentFiles() const {
    std::map<std::string, std::string> out;
    const std::filesystem::path root = machine_.Host(InData("Current"));
    if (!std::filesystem::exists(root)) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      out[std::filesystem::relative(entry.path(), root).generic_string()] =
          machine_.ReadFile(InData("Current\\" + std::filesystem::relative(entry.path(), root).string()));
    }
    return out;
  }

  // The manifest in Data\Current.json; a failed test when it does not load.
  BuildRepr CurrentJson() const {
    BuildRepr build;
    auto loaded = build.Load(machine_.ReadFile(InData("Current.json")));
    EXPECT_TRUE(loaded) << loaded.error().Message();
    return build;
  }

  bool CurrentJsonExists() const { return std::filesystem::exists(machine_.Host(InData("Current.json"))); }

  testing_support::ScratchMachine machine_;
};

}  // namespace updateplan::testing
