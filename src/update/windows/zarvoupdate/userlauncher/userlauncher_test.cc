// The argument text of the single-text starts, and the shell start's handling
// of texts it cannot pass, on a scratch machine.
#include "update/windows/zarvoupdate/userlauncher/userlauncher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"

namespace userlauncher {
namespace {

TEST(ArgumentText, QuotesWhatNeedsItAndLeavesOutEmptyArguments) {
  struct Row {
    std::vector<std::string> args;
    std::string text;
  };
  const Row rows[] = {
      {{}, ""},
      {{""}, ""},
      {{"--active"}, "--active"},
      {{"a", "", "b"}, "a b"},
      {{"with blank", "say \"hi\"", "C:\\dir\\"}, R"("with blank" "say \"hi\"" C:\dir\)"},
      {{"C:\\with blank\\"}, R"("C:\with blank\\")"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ArgumentText(row.args), row.text);
    // What the started program receives is the list without its empty arguments.
    std::vector<std::string> expected = {"prog.exe"};
    for (const auto& arg : row.args) {
      if (!arg.empty()) expected.push_back(arg);
    }
    EXPECT_EQ(platform::process::SplitCommandLine("prog.exe " + row.text), expected) << row.text;
  }
}

TEST(ShellExecute, TextsWithAZeroCharacterArePassedAsAbsent) {
  testing_support::ScratchMachine machine;
  const std::string program = "C:\\Tools\\fake.exe";
  machine.InstallProgram(ZARVO_FAKE_PROCESS, program);

  // An absent verb is the default verb; absent parameters, none.
  ASSERT_TRUE(ShellExecute(std::string("open\0x", 6), program, std::string("a\0b", 3), ""));
  std::vector<nlohmann::json> calls;
  const auto ran = [&] {
    calls = testing_support::Calls(machine, program);
    return !calls.empty();
  };
  ASSERT_TRUE(testing_support::WaitFor(ran, std::chrono::seconds(5))) << "the program never ran";
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], nlohmann::json::array());

  auto absent_file = ShellExecute("open", std::string("C:\\Tools\\fake.exe\0", 18), "", "");
  ASSERT_FALSE(absent_file);
  EXPECT_EQ(absent_file.error().Code(), 2u);
}

}  // namespace
}  // namespace userlauncher
