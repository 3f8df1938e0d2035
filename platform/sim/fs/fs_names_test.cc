// Names that differ only in letter case are one file or folder, also when
// threads and processes make them at the same moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "testing/scratch_machine.h"

namespace platform::fs {
namespace {

namespace stdfs = std::filesystem;

// Lets four racers make or rename onto one name in four letter cases at the same moment, then
// looks at the host folders to see that a single entry is left. Race runs the racers as threads
// that meet at a barrier before each round; the last test uses separate processes and a file that
// appears once all are started. Racers write their own number, so a lost write or a split file
// shows as a missing line. Results are read only after the racers have ended.
constexpr int kRacers = 4;
// Racer t uses spelling t. Raising kRacers without adding spellings here and in kFiles would leave
// empty names at the end of the arrays.
const std::string kFolders[kRacers] = {"Sub", "sub", "SUB", "sUb"};
const std::string kFiles[kRacers] = {"Data.txt", "data.TXT", "DATA.TXT", "dAta.txt"};

// Below the test's own profile, which its account may write.
constexpr std::string_view kBase = "C:\\Users\\alice\\race";

// Round(7) is "C:\Users\alice\race\7"; a folder for each round keeps one round's entries out of
// another's count.
std::string Round(int n) { return std::string(kBase) + "\\" + std::to_string(n); }

// Reads the host folder directly rather than through ReadDir, so two entries that differ only in
// case would both be counted. Sorted because the iteration order is unspecified; a missing folder
// throws.
std::vector<std::string> HostNames(const stdfs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : stdfs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The order of appended lines depends on which racer came first, so they are sorted before
// comparing. A file that cannot be opened gives an empty list, just as an empty file does.
std::vector<std::string> SortedLines(const stdfs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

// Gives "0" to "3", the lines a complete file must hold. The order matches SortedLines while the
// numbers have one digit; with eleven racers "10" would sort before "2".
std::vector<std::string> EveryRacer() {
  std::vector<std::string> out;
  for (int t = 0; t < kRacers; ++t) out.push_back(std::to_string(t));
  return out;
}

// Runs `work(racer, round)` on kRacers threads, every round started by all of
// them at once.
void Race(int rounds, const std::function<void(int, int)>& work) {
  // The barrier waits for exactly kRacers arrivals, so each thread must come back to it every
  // round. A failed ASSERT inside `work` returns from `work` only and does not break this.
  std::barrier start(kRacers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kRacers; ++t) {
    // t is copied because the loop changes it while threads start; the rest may be captured by
    // reference, as the threads are joined before Race returns.
    threads.emplace_back([&, t] {
      for (int n = 0; n < rounds; ++n) {
        start.arrive_and_wait();
        work(t, n);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

// The machine is new for each test, so the tests that share kBase do not see each other's round
// folders.
class NamesTest : public ::testing::Test {
 protected:
  stdfs::path HostRound(int n) const { return machine_.Host(Round(n)); }
  testing_support::ScratchMachine machine_;
};

TEST_F(NamesTest, ThreadsMakingOneFolderAndFileUnderFourCasesShareOneEntryWithEveryLine) {
  constexpr int kRounds = 60;
  Race(kRounds, [](int t, int n) {
    const std::string dir = Round(n) + "\\" + kFolders[t];
    ASSERT_TRUE(MkdirAll(dir + "\\deeper")) << dir;
    // Without kExclusive the first racer creates the file and the others open the same one. Append
    // mode puts each line at the end, so no racer overwrites another's.
    auto out = OpenFile(dir + "\\" + kFiles[t], kWrite | kAppend | kCreate);
    ASSERT_TRUE(out) << out.error().Message();
    ASSERT_TRUE(out->Write(std::to_string(t) + "\n"));
    ASSERT_TRUE(out->Close());
  });
  for (int n = 0; n < kRounds; ++n) {
    auto folders = HostNames(HostRound(n));
    ASSERT_EQ(folders.size(), 1u) << "round " << n << ": " << ::testing::PrintToString(folders);
    auto inside = HostNames(HostRound(n) / folders[0]);
    ASSERT_EQ(inside.size(), 2u) << "round " << n << ": " << ::testing::PrintToString(inside);
    // Which spelling of the file won is not known beforehand, so it is found as the entry that is
    // not "deeper", a name all racers spell alike.
    auto file = std::find_if(inside.begin(), inside.end(), [](const auto& name) { return name != "deeper"; });
    EXPECT_EQ(SortedLines(HostRound(n) / folders[0] / *file), EveryRacer()) << "round " << n;
  }
}

TEST_F(NamesTest, RacingCreatorsOfOneNameUnderFourCasesLeaveOneWinnerAndOneEntry) {
  const std::string target = std::string(kBase) + "-target.txt";
  machine_.WriteFile(target, "target");
  struct Case {
    const char* what;
    std::function<Status(const std::string&)> make;
    std::uint32_t loser_code;
  };
  const Case cases[] = {
      {"folder", [](const std::string& p) { return Mkdir(p); }, kErrorAlreadyExists},
      {"new file",
       [](const std::string& p) -> Status {
         // kExclusive makes the open fail when the name is already there, which is what turns the
         // later racers into losers.
         auto f = OpenFile(p, kWrite | kCreate | kExclusive);
         if (!f) return errors::Fail(f.error());
         return f->Close();
       },
       kErrorFileExists},
      {"symbolic link", [&](const std::string& p) { return CreateSymbolicLink(p, target); },
       kErrorAlreadyExists},
      {"junction", [](const std::string& p) { return CreateJunction(p, "C:\\Windows"); }, kErrorAlreadyExists},
  };
  constexpr int kRounds = 40;
  int kind = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = std::string(kBase) + "-" + std::to_string(kind++);
    ASSERT_TRUE(MkdirAll(base));
    // Sized before the threads start, and each racer writes just its own element, so no lock is
    // needed; the main thread reads after Race has joined them.
    std::vector<std::vector<std::optional<std::uint32_t>>> results(kRounds, std::vector<std::optional<std::uint32_t>>(kRacers));
    Race(kRounds, [&](int t, int n) {
      // All rounds share one folder and differ by number: round 0 races "0Sub", "0sub", "0SUB" and
      // "0sUb".
      auto made = c.make(base + "\\" + std::to_string(n) + kFolders[t]);
      // An empty value marks the winner. An error without a code becomes 0xFFFFFFFF, so it is not
      // taken for a success and fails the loser_code check.
      results[n][t] = made ? std::optional<std::uint32_t>() : made.error().Code().value_or(0xFFFFFFFF);
    });
    for (int n = 0; n < kRounds; ++n) {
      const auto& round = results[n];
      EXPECT_EQ(std::count(round.begin(), round.end(), std::nullopt), 1) << "round " << n;
      for (const auto& code : round) {
        if (code) {
          EXPECT_EQ(*code, c.loser_code) << "round " << n;
        }
      }
    }
    auto names = HostNames(machine_.Host(base));
    // One entry per round makes 40; a second spelling kept in some round would raise the count.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kRounds)) << ::testing::PrintToString(names);
  }
}

TEST_F(NamesTest, RenamesOntoCaseVariantsOfOneNameLeaveOneEntryHoldingOneOfTheFiles) {
  struct Case {
    const char* what;
    std::function<Status(const std::string& from, const std::string& folder, const std::string& name)> rename;
  };
  const Case cases[] = {
      {"by path", [](const std::string& from, const std::string& folder,
                     const std::string& name) { return Rename(from, folder + "\\" + name); }},
      {"by handle", [](const std::string& from, const std::string&, const std::string& name) -> Status {
         auto f = OpenFile(from, kRead);
         if (!f) return errors::Fail(f.error());
         // The name goes into the folder the open file lies in, so this case has no use for the
         // folder argument.
         return RenameByHandle(*f, name);
       }},
  };
  constexpr int kRounds = 40;
  int kind = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = std::string(kBase) + "-renames-" + std::to_string(kind++);
    for (int n = 0; n < kRounds; ++n) {
      for (int t = 0; t < kRacers; ++t) {
        // The sources have different names and each holds its racer's number, so the surviving
        // content tells which file it came from.
        machine_.WriteFile(base + "\\" + std::to_string(n) + "\\from" + std::to_string(t), std::to_string(t));
      }
    }
    Race(kRounds, [&](int t, int n) {
      const std::string folder = base + "\\" + std::to_string(n);
      auto renamed = c.rename(folder + "\\from" + std::to_string(t), folder, kFiles[t]);
      // No racer may lose here: a later rename replaces the file that an earlier one put there.
      EXPECT_TRUE(renamed) << renamed.error().Message();
    });
    for (int n = 0; n < kRounds; ++n) {
      const auto folder = machine_.Host(base + "\\" + std::to_string(n));
      auto names = HostNames(folder);
      ASSERT_EQ(names.size(), 1u) << "round " << n << ": " << ::testing::PrintToString(names);
      auto content = SortedLines(folder / names[0]);
      ASSERT_EQ(content.size(), 1u);
      // The last rename wins and its racer is not predictable, so any single digit from 0 to 3 is
      // accepted. Mixed or empty content is not.
      EXPECT_TRUE(content[0].size() == 1 && content[0][0] >= '0' && content[0][0] < '0' + kRacers) << content[0];
    }
  }
}

TEST_F(NamesTest, ProcessesMakingOneFolderAndFileUnderFourCasesShareOneEntryWithEveryLine) {
  constexpr int kRounds = 150;
  machine_.InstallProgram(ZARVO_NAME_RACE_PROBE, "C:\\Tools\\probe.exe");
  // Processes cannot share the barrier, so they are given the host path of a file that does not
  // exist until all four have been started.
  const auto gate = machine_.Root() / "go";
  std::vector<process::ProcessInformation> racers;
  for (int t = 0; t < kRacers; ++t) {
    std::vector<std::string> args = {"C:\\Tools\\probe.exe", gate.string(), std::string(kBase),
                                     std::to_string(kRounds), kFolders[t], kFiles[t], std::to_string(t)};
    auto started = process::StartProcessAs(machine_.Root(), {machine::kSystemSid, true, 0}, "C:\\Tools\\probe.exe",
                                           process::BuildCommandLine(args));
    ASSERT_TRUE(started) << started.error().Message();
    racers.push_back(std::move(*started));
  }
  std::ofstream(gate).put('x');
  for (auto& racer : racers) {
    // The wait has no time limit, so a racer that never ends hangs the test. The order of waiting
    // does not matter, since all must finish before the folders are read.
    ASSERT_TRUE(process::WaitForSingleObject(racer.process, process::kInfinite));
    auto code = process::GetExitCodeProcess(racer.process);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
  }
  for (int n = 0; n < kRounds; ++n) {
    auto folders = HostNames(HostRound(n));
    ASSERT_EQ(folders.size(), 1u) << "round " << n << ": " << ::testing::PrintToString(folders);
    auto files = HostNames(HostRound(n) / folders[0]);
    ASSERT_EQ(files.size(), 1u) << "round " << n << ": " << ::testing::PrintToString(files);
    EXPECT_EQ(SortedLines(HostRound(n) / folders[0] / files[0]), EveryRacer()) << "round " << n;
  }
}

}  // namespace
}  // namespace platform::fs
