// A scratch machine with two users for this package's tests: alice (an
// administrator, logged on at the console) and bob (a standard user, logged
// on in a second session, so both hives are loaded).
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"
#include "testing/scratch_machine.h"

namespace reg::testing {

class RegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info) << info.error().Message();
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
    auto logged_on = platform::security::Logon(machine_.Root(), "bob");
    ASSERT_TRUE(logged_on) << logged_on.error().Message();
  }

  void RunAsSystem() const { machine_.RunAs(platform::machine::kSystemSid, false); }

  // The string value <hive>\<path> `name`, or "<missing>".
  static std::string Read(platform::registry::Root hive, std::string_view path, std::string_view name) {
    auto key = platform::registry::Key::OpenKey(hive, path, platform::registry::KEY_READ);
    if (!key) return "<missing>";
    auto text = key->GetStringValue(name);
    return text ? *text : "<missing>";
  }
  static bool Exists(platform::registry::Root hive, std::string_view path) {
    return platform::registry::Key::OpenKey(hive, path, platform::registry::KEY_READ).has_value();
  }
  // Creates <hive>\<path> and sets a string value on it.
  static void Write(platform::registry::Root hive, std::string_view path, std::string_view name,
                    std::string_view text) {
    auto key = platform::registry::Key::CreateKey(hive, path, platform::registry::KEY_ALL_ACCESS);
    ASSERT_TRUE(key) << path << ": " << key.error().Message();
    ASSERT_TRUE(key->first.SetStringValue(name, text));
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
  std::string alice_, bob_;
};

}  // namespace reg::testing
