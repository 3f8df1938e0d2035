// The channel values and the override, as an entry makes them, on scratch
// machines of several Windows versions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pkg/logger/logger.h"
#include "platform/registry.h"
#include "simcontrol/machine.h"
#include "testing/scratch_machine.h"
#include "update/windows/zarvoupdate/channel/channel.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "update/windows/zarvoupdate/reg/registry.h"

namespace channel {
namespace {

namespace registry = platform::registry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Tells an absent value apart from one stored as an empty string.
constexpr std::string_view kMissing = "<missing>";

// A machine of Windows <major>.<minor> with alice (administrator) and bob.
class ChannelMachine {
 public:
  ChannelMachine(std::uint32_t major, std::uint32_t minor)
      : machine_({.users = {"alice", "bob"}, .os_major = major, .os_minor = minor}) {}

  // Runs the rest as alice elevated, or as bob.
  void RunAs(bool administrator) const {
    auto info = platform::machine::Load(machine_.Root());
    machine_.RunAs(info->FindAccountByName(administrator ? "alice" : "bob")->sid, administrator);
  }

  // HKLM\<root>\Services\Update `name` as stored, or kMissing.
  [[nodiscard]] static std::string Stored(std::string_view name) {
    // Reads the registry directly: reg::AppRegistryGetHKLM answers empty for the one- and
    // two-letter values in the cases below, which would hide that they are still stored.
    auto key = registry::Key::OpenKey(registry::HKLM, reg::AppRegistryKeyName(reg::layout::kUpdateKey),
                                      registry::KEY_READ);
    if (!key) return std::string(kMissing);
    return key->GetStringValue(name).value_or(std::string(kMissing));
  }
  // Stores DesiredChannel as SYSTEM.
  void StoreDesired(std::string_view text) const {
    // The machine stays SYSTEM afterwards, so call RunAs before the code under test. A failed
    // ASSERT leaves only this function; the caller needs ASSERT_NO_FATAL_FAILURE to stop as well.
    machine_.RunAs(platform::machine::kSystemSid, true);
    ASSERT_TRUE(reg::AppRegistrySetHKLM(reg::layout::kUpdateKey, reg::layout::kDesiredChannelValue, text));
  }

  testing_support::ScratchMachine machine_;
};

// The entry's order: announce, then the override.
std::optional<std::string> RunEntry(std::string_view built) {
  AnnounceChannel(built);
  return OverrideChannel(built);
}

TEST(ChannelTest, ValuesAndOverrideByVersionRightsAndRecordedDesire) {
  struct Case {
    const char* what;
    std::uint32_t major, minor;
    bool administrator;
    // With nullopt nothing is stored before the run.
    std::optional<std::string> desired_before;
    std::string current_after, desired_after;
    // What OverrideChannel returns; nullopt keeps the build's channel.
    std::optional<std::string> used;
  };
  // Each case announces "release". On 7, "beta" wins over the version check; on 8.1 a recorded
  // "release" equals the build's, so the version decides. "be" and "b" read as empty through reg:
  // the administrator's run replaces "be" with "release", but the standard user's write fails, so
  // "b" stays stored and version 6.1 gives "legacyrelease".
  const Case cases[] = {
      {"first administrator run on 10", 10, 0, true, {}, "release", "release", {}},
      {"desired beta on 7", 6, 1, true, "beta", "release", "beta", "beta"},
      {"desired beta on 10", 10, 0, true, "beta", "release", "beta", "beta"},
      {"desired equal to the build's on 8.1", 6, 3, true, "release", "release", "release", "legacyrelease"},
      {"first administrator run on 7", 6, 1, true, {}, "release", "release", "legacyrelease"},
      {"two-letter desired is rewritten", 10, 0, true, "be", "release", "release", {}},
      {"one-letter desired is no override", 6, 1, false, "b", std::string(kMissing), "b", "legacyrelease"},
      {"standard user keeps a recorded desire", 10, 0, false, "beta", std::string(kMissing), "beta", "beta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new machine per case, so that no channel value carries over from the one before.
    ChannelMachine machine(c.major, c.minor);
    if (c.desired_before) {
      ASSERT_NO_FATAL_FAILURE(machine.StoreDesired(*c.desired_before));
    }
    machine.RunAs(c.administrator);
    // Starts after the setup, so it holds only lines from the run itself.
    logger::Capture log;

    EXPECT_EQ(RunEntry("release"), c.used);
    EXPECT_EQ(machine.Stored(reg::layout::kCurrentChannelValue), c.current_after);
    EXPECT_EQ(machine.Stored(reg::layout::kDesiredChannelValue), c.desired_after);
    // A standard user's failed writes are logged: one line when "beta" is recorded, two for "b",
    // which reads as empty and triggers the second write.
    if (c.administrator) {
      EXPECT_THAT(log.Lines(), IsEmpty());
    }
  }
}

TEST(ChannelTest, StandardUserOnAFreshMachineLogsBothFailedWritesAndKeepsTheBuildsChannel) {
  ChannelMachine machine(10, 0);
  machine.RunAs(false);
  logger::Capture log;

  // With both writes refused, DesiredChannel still reads as empty in OverrideChannel, and version
  // 10 is not old, so nothing replaces "release".
  EXPECT_EQ(RunEntry("release"), std::nullopt);
  EXPECT_THAT(log.Lines(), ElementsAre(StartsWith("error announcing current channel: "),
                                       StartsWith("error announcing desired channel: ")));
  EXPECT_THAT(log.Lines()[0], ::testing::HasSubstr("Access is denied."));
  EXPECT_EQ(machine.Stored(reg::layout::kCurrentChannelValue), kMissing);
  EXPECT_EQ(machine.Stored(reg::layout::kDesiredChannelValue), kMissing);
}

TEST(ChannelTest, WindowsVersionIsReadAndAnUnreadableOneIsNotOld) {
  ChannelMachine machine(6, 3);
  auto version = getWindowsVersion();
  ASSERT_TRUE(version) << version.error().Message();
  EXPECT_EQ(version->dwMajorVersion, 6u);
  EXPECT_EQ(version->dwMinorVersion, 3u);
  EXPECT_TRUE(isOldWindows());

  // The temporary stream closes at the end of this statement, so the broken file is complete
  // before the version is read again.
  std::ofstream(machine.machine_.Root() / "machine.json") << "not a machine";
  logger::Capture log;
  EXPECT_EQ(getWindowsVersion().error().Message(), "RtlGetVersion call failed");
  EXPECT_FALSE(isOldWindows());
  // One line for two failed reads: getWindowsVersion only returns its error, and isOldWindows logs
  // it.
  EXPECT_THAT(log.Lines(), ElementsAre("error detecting windows version: RtlGetVersion call failed"));
}

}  // namespace
}  // namespace channel
