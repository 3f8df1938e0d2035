// A scratch machine with two users for the process, service and security
// tests: alice (administrator, logged on at the console, session 1) and bob
// (standard user, not logged on). Stand-in programs are copied onto its drive;
// every process left on the machine is ended when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"

namespace platform::testing_fixture {

class MachineTest : public ::testing::Test {
 protected:
  MachineTest() : machine_({.users = {"alice", "bob"}}) {
    auto info = machine::Load(machine_.Root());
    if (!info) throw std::runtime_error(info.error().Message());
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
  }

  ~MachineTest() override { (void)process::TerminateMachineProcesses(machine_.Root()); }

  // Copies a host program to a Windows path of the machine.
  void Install(const std::filesystem::path& program, std::string_view windows_path) const {
    machine_.InstallProgram(program, windows_path);
  }

  // The JSON lines a stand-in program recorded next to its image.
  [[nodiscard]] std::vector<nlohmann::json> Calls(std::string_view windows_exe) const {
    return testing_support::Calls(machine_, windows_exe);
  }

  [[nodiscard]] std::vector<nlohmann::json> Launches() const { return testing_support::Launches(machine_); }

  testing_support::ScratchMachine machine_;
  std::string alice_;
  std::string bob_;
};

}  // namespace platform::testing_fixture
