/*
 * Checks where the temporary folder comes from: TMP, then TEMP, then the account's profile, with a
 * fixed folder from GetTempPath2 for SYSTEM. The fixture clears both variables first, since values
 * from the host would otherwise decide the results. RunAs changes the account in the middle of a
 * test, so the checks after it see the same variables under another identity.
 */
#include "platform/temppath.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "simcontrol/machine.h"
#include "testing/scratch_machine.h"

namespace platform {
namespace {

class TempPathTest : public ::testing::Test {
 protected:
  TempPathTest() {
    for (const char* name : {"TMP", "TEMP"}) {
      saved_.emplace_back(name, Getenv(name));
      Unsetenv(name);
    }
  }
  // An empty optional marks a variable that was not set, so it is removed again rather than set to
  // "".
  ~TempPathTest() override {
    for (const auto& [name, value] : saved_) {
      if (value) Setenv(name, *value);
      else Unsetenv(name);
    }
  }
  testing_support::ScratchMachine machine_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TempPathTest, TheAccountsOwnFolderWhenNoVariableNamesOne) {
  EXPECT_EQ(GetTempPath().value(), "C:\\Users\\alice\\AppData\\Local\\Temp\\");
  EXPECT_EQ(GetTempPath2().value(), "C:\\Users\\alice\\AppData\\Local\\Temp\\");
  machine_.RunAs(machine::kSystemSid, false);
  EXPECT_EQ(GetTempPath().value(), "C:\\Windows\\system32\\config\\systemprofile\\AppData\\Local\\Temp\\");
  EXPECT_EQ(GetTempPath2().value(), "C:\\Windows\\SystemTemp\\");
}

TEST_F(TempPathTest, TmpBeforeTempAndHostValuesPassedOver) {
  Setenv("TMP", "/tmp");
  // The slashes are turned, the doubled one and the "." go, and the drive letter keeps its lower
  // case.
  Setenv("TEMP", "c:/work//temp/.");
  EXPECT_EQ(GetTempPath().value(), "c:\\work\\temp\\");
  Setenv("TMP", "D:\\t\\");
  EXPECT_EQ(GetTempPath().value(), "D:\\t\\");
  machine_.RunAs(machine::kSystemSid, false);
  EXPECT_EQ(GetTempPath2().value(), "C:\\Windows\\SystemTemp\\") << "SYSTEM ignores its variables";
}

}  // namespace
}  // namespace platform
