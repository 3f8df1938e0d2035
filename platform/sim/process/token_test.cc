// User tokens and starts with them on a scratch machine, with the stand-in
// program recording how it was started.
#include "platform/token.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/identity.h"
#include "simcontrol/identity.h"
#include "platform/security.h"
#include "simcontrol/security.h"
#include "platform/win32_error.h"
#include "process/testing/process_test_fixture.h"
#include "machine/sim_test_util.h"
#include "testing/scoped_env.h"

namespace platform::token {
namespace {

using sim::testutil::CodeOf;
using testing_support::ScopedEnv;

// Follows tokens from where they are obtained to the programs started with them, and checks the
// refusals on the way. Tests begin as alice, not elevated, in session 1, and switch the caller
// partway through. The functions under test look up the caller when they are called, so the order
// of switches and calls decides the result: a token for a session's user has to be fetched as
// SYSTEM before switching back to alice. What a started program saw is read from its own records
// and the machine's launch records.
constexpr std::string_view kProgram = "C:\\Program Files\\Some App\\fake.exe";

class TokenTest : public testing_fixture::MachineTest {
 protected:
  TokenTest() { Install(ZARVO_FAKE_PROCESS, kProgram); }

  // Runs the rest of the test as SYSTEM in `session`.
  void RunAsSystemIn(std::uint32_t session) {
    machine_.RunAs(machine::kSystemSid, true);
    session_.reset();  // restores the variable before it is set again
    // RunAs is given only the sid and the elevation, so the session is set separately through its
    // variable.
    session_ = std::make_unique<ScopedEnv>(kIdentitySessionEnv, std::to_string(session));
  }

  // The elevated primary token of alice's session, as SYSTEM gets it (an
  // invalid token, with the test failed, when there is none).
  Token AliceElevated() {
    // Session 1 is alice's console logon. The caller must already be SYSTEM, so RunAsSystemIn has
    // to come first.
    auto user = WTSQueryUserToken(1);
    if (!user) {
      // ASSERT macros return without a value and can't be used in a function that returns a Token;
      // the failure is recorded and an invalid token handed back.
      ADD_FAILURE() << user.error().Message();
      return {};
    }
    auto linked = GetLinkedToken(*user);
    if (!linked) {
      ADD_FAILURE() << linked.error().Message();
      return {};
    }
    return std::move(*linked);
  }

  // A pointer, so that the setting can be dropped and made again within one test.
  std::unique_ptr<ScopedEnv> session_;
};

TEST_F(TokenTest, OwnTokenStandsForTheCallerAndNeedsAMachine) {
  auto own = OpenProcessToken(kTokenQuery);
  ASSERT_TRUE(own) << own.error().Message();
  auto who = GetTokenIdentity(*own);
  ASSERT_TRUE(who);
  EXPECT_EQ(who->sid, alice_);
  EXPECT_FALSE(who->elevated);
  EXPECT_EQ(who->session, 1u);

  machine_.RunAs(machine::kSystemSid, true);
  EXPECT_EQ(GetTokenIdentity(*OpenProcessToken(kTokenQuery))->sid, machine::kSystemSid);

  // Without the machine variable there is no machine to find the caller on, so even the process's
  // own token is refused.
  ScopedEnv off_machine(machine::kMachineEnv, std::nullopt);
  EXPECT_FALSE(OpenProcessToken(kTokenQuery));
}

TEST_F(TokenTest, SessionUserTokenNeedsSystemAndSomeoneLoggedOn) {
  EXPECT_EQ(CodeOf(WTSQueryUserToken(kWtsCurrentSession)), kErrorPrivilegeNotHeld) << "alice is not SYSTEM";
  RunAsSystemIn(0);
  // The current session resolves to 0 here, the session just set for SYSTEM; the 7 below takes the
  // same path with an explicit number.
  EXPECT_EQ(CodeOf(WTSQueryUserToken(kWtsCurrentSession)), kErrorNoToken) << "nobody in session 0";
  EXPECT_EQ(CodeOf(WTSQueryUserToken(7)), kErrorNoToken);
  auto alice = WTSQueryUserToken(1);
  ASSERT_TRUE(alice) << alice.error().Message();
  auto who = GetTokenIdentity(*alice);
  ASSERT_TRUE(who);
  EXPECT_EQ(who->sid, alice_);
  EXPECT_FALSE(who->elevated) << "the logon's token is the limited one";
  EXPECT_EQ(who->session, 1u);

  // The same constant now resolves to session 1 and finds alice, which shows that it follows the
  // caller's session.
  RunAsSystemIn(1);
  auto current = WTSQueryUserToken(kWtsCurrentSession);
  ASSERT_TRUE(current);
  EXPECT_EQ(GetTokenIdentity(*current)->sid, alice_);
}

TEST_F(TokenTest, ElevatedStartRunsAsTheSessionUserWithTheirEnvironmentAndWholeArguments) {
  RunAsSystemIn(1);
  ScopedEnv marker("ZARVO_TOKEN_TEST_MARKER", "caller");
  // The linked token is already primary because SYSTEM asked for it, so the level rule for
  // impersonation tokens doesn't apply to this duplicate.
  auto token = DuplicateTokenEx(AliceElevated(), kTokenAllAccess, SecurityImpersonationLevel::Delegation,
                                TokenType::Primary);
  ASSERT_TRUE(token);
  auto env = CreateEnvironmentBlock(*token, false);
  ASSERT_TRUE(env);
  // A blank, inner quotes and an empty last argument are the cases that careless quoting splits,
  // alters or loses. The first entry names the program, so three of the four are expected in its
  // record.
  std::vector<std::string> args = {std::string(kProgram), "with blank", "say \"hi\"", ""};
  // The application is left empty, so the program has to be taken from the command line, where its
  // path contains blanks.
  auto started = CreateProcessAsUser(*token, "", process::BuildCommandLine(args), &*env, "C:\\Users",
                                     kDefaultDesktop, kCreateUnicodeEnvironment | kNormalPriorityClass);
  ASSERT_TRUE(started) << started.error().Message();
  // The program has ended before its record is read, so no polling is needed as it is for a shell
  // start.
  ASSERT_EQ(process::WaitForSingleObject(started->process, 10000).value(), process::kWaitObject0);

  auto calls = Calls(kProgram);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], nlohmann::json({"with blank", "say \"hi\"", ""}));
  // The caller is SYSTEM at this point, so alice's sid and the "1" for elevated can only come from
  // the token.
  EXPECT_EQ(calls[0]["env"]["ZARVO_SID"], alice_);
  EXPECT_EQ(calls[0]["env"]["ZARVO_ELEVATED"], "1");
  EXPECT_EQ(calls[0]["env"]["ZARVO_SESSION"], "1");
  EXPECT_EQ(calls[0]["env"]["USERPROFILE"], "C:\\Users\\alice");
  EXPECT_TRUE(calls[0]["cwd"].get<std::string>().ends_with("/drives/C/Users"));
  auto launch = Launches().back();
  EXPECT_EQ(launch["sid"], alice_);
  EXPECT_EQ(launch["elevated"], true);
}

TEST_F(TokenTest, EnvironmentBlockInheritsTheCallersVariablesOnlyWhenAsked) {
  RunAsSystemIn(1);
  ScopedEnv marker("ZARVO_TOKEN_TEST_MARKER", "caller");
  // Gives the caller a USERPROFILE that clashes with alice's, so that the last check can tell
  // which one was kept.
  ScopedEnv profile("USERPROFILE", "C:\\Windows\\system32\\config\\systemprofile");
  auto token = WTSQueryUserToken(1);
  ASSERT_TRUE(token);
  auto value = [](const EnvironmentBlock& block, std::string_view name) {
    std::string found;
    for (const auto& [n, v] : block) {
      // Keeps the last match, because the account's variables stand at the end of the block. A
      // missing name gives an empty string.
      if (n == name) found = v;
    }
    return found;
  };
  auto own = CreateEnvironmentBlock(*token, false);
  auto inherited = CreateEnvironmentBlock(*token, true);
  ASSERT_TRUE(own && inherited);
  EXPECT_EQ(value(*own, "ZARVO_TOKEN_TEST_MARKER"), "");
  EXPECT_EQ(value(*inherited, "ZARVO_TOKEN_TEST_MARKER"), "caller");
  EXPECT_EQ(value(*own, "USERPROFILE"), "C:\\Users\\alice");
  EXPECT_EQ(value(*inherited, "USERPROFILE"), "C:\\Users\\alice") << "the account's variables win";
}

TEST_F(TokenTest, LinkedTokenOnlyForAdministratorsAndUsableOnlyBySystem) {
  // The fixture leaves bob logged off; this logon gives him session 2, which is queried below.
  ASSERT_TRUE(security::Logon(machine_.Root(), "bob"));
  RunAsSystemIn(0);
  auto bob = WTSQueryUserToken(2);
  ASSERT_TRUE(bob) << bob.error().Message();
  EXPECT_EQ(CodeOf(GetLinkedToken(*bob)), kErrorNoSuchLogonSession) << "a standard account has no full token";

  // Has to be fetched while the caller is still SYSTEM; after the switch to alice the query would
  // fail with kErrorPrivilegeNotHeld.
  auto alice = WTSQueryUserToken(1);
  ASSERT_TRUE(alice);
  machine_.RunAs(alice_, false);
  // Asked for by alice herself, so it comes back as an impersonation token at Identification
  // level. The two checks below show that it can't start a program and can't be turned into a
  // primary token that could.
  auto identification = GetLinkedToken(*alice);
  ASSERT_TRUE(identification);
  EXPECT_EQ(CodeOf(CreateProcessAsUser(*identification, kProgram, "", nullptr, "", kDefaultDesktop, 0)),
            kErrorBadTokenType);
  EXPECT_EQ(CodeOf(DuplicateTokenEx(*identification, kTokenAllAccess, SecurityImpersonationLevel::Delegation,
                                    TokenType::Primary)),
            kErrorBadImpersonationLevel);
}

TEST_F(TokenTest, StartsWithAnotherIdentityNeedSystemAndClosedTokensFail) {
  RunAsSystemIn(1);
  // Both tokens are obtained as SYSTEM, before the caller becomes alice.
  Token elevated = AliceElevated();
  auto limited = WTSQueryUserToken(1);
  ASSERT_TRUE(limited);

  machine_.RunAs(alice_, false);  // alice herself, not elevated
  // The token is valid and primary, so it passes the checks of CreateProcessAsUser; the refusal
  // comes from the start itself, because the token is elevated and the caller is not.
  EXPECT_EQ(CodeOf(CreateProcessAsUser(elevated, kProgram, "", nullptr, "", kDefaultDesktop, 0)),
            kErrorPrivilegeNotHeld);
  // Sid, elevation and session all equal the caller's.
  auto same = CreateProcessAsUser(*limited, kProgram, "", nullptr, "", kDefaultDesktop, 0);
  EXPECT_TRUE(same) << "her own identity needs no privilege";

  // A closed token must be reported as an invalid handle by every call below, ahead of any check
  // of its type or access.
  elevated.Close();
  EXPECT_EQ(CodeOf(GetTokenIdentity(elevated)), kErrorInvalidHandle);
  EXPECT_EQ(CodeOf(DuplicateTokenEx(elevated, kTokenAllAccess, SecurityImpersonationLevel::Delegation,
                                    TokenType::Primary)),
            kErrorInvalidHandle);
  EXPECT_EQ(CodeOf(CreateEnvironmentBlock(elevated, false)), kErrorInvalidHandle);
  EXPECT_EQ(CodeOf(CreateProcessAsUser(elevated, kProgram, "", nullptr, "", kDefaultDesktop, 0)),
            kErrorInvalidHandle);
  // The session token has full access, so this duplicate succeeds, but the copy carries only
  // kTokenQuery. Duplicating the copy then fails for lack of kTokenDuplicate, although its type
  // and level would allow it.
  auto query_only = DuplicateTokenEx(*limited, kTokenQuery, SecurityImpersonationLevel::Delegation,
                                    TokenType::Primary);
  ASSERT_TRUE(query_only);
  EXPECT_EQ(CodeOf(DuplicateTokenEx(*query_only, kTokenAllAccess, SecurityImpersonationLevel::Delegation,
                                    TokenType::Primary)),
            kErrorAccessDenied);
  Token moved = std::move(*limited);
  // Looks at the moved-from token on purpose: after a move only the new owner may be valid.
  EXPECT_FALSE(limited->IsValid());
  EXPECT_TRUE(moved.IsValid());
}

}  // namespace
}  // namespace platform::token
