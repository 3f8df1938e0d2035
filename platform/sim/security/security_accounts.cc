// Accounts and tokens: SID look-ups, the token of an account, and the
// accounts and logons of the simulated machine.
#include <algorithm>
#include <charconv>
#include <random>

#include "base/wintext/wintext.h"
#include "platform/identity.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "security/default_security.h"
#include "security/security_internal.h"
#include "simcontrol/process.h"
#include "simcontrol/registry.h"
#include "simcontrol/security.h"
#include "taskscheduler/taskscheduler_internal.h"

namespace platform::security {
namespace {

using wintext::EqualFold;
using process::internal::Win32;

struct WellKnown {
  const char* sid;
  const char* name;
  const char* domain;
  SidNameUse use;
};

// Searched before the machine's accounts in both directions, so these names and SIDs resolve
// without loading the machine, and an unqualified name listed here wins over an account of the
// same name.
constexpr WellKnown kWellKnown[] = {
    {kSidEveryone, "Everyone", "", SidNameUse::WellKnownGroup},
    {kSidInteractive, "INTERACTIVE", "NT AUTHORITY", SidNameUse::WellKnownGroup},
    {kSidAuthenticatedUsers, "Authenticated Users", "NT AUTHORITY", SidNameUse::WellKnownGroup},
    {kSidLocalSystem, "SYSTEM", "NT AUTHORITY", SidNameUse::WellKnownGroup},
    {kSidLocalService, "LOCAL SERVICE", "NT AUTHORITY", SidNameUse::WellKnownGroup},
    {kSidNetworkService, "NETWORK SERVICE", "NT AUTHORITY", SidNameUse::WellKnownGroup},
    {kSidAdministrators, "Administrators", "BUILTIN", SidNameUse::Alias},
    {kSidUsers, "Users", "BUILTIN", SidNameUse::Alias},
};

// Appended to the machine prefix this gives the group "None", which TokenFor uses as the primary
// group of machine accounts and LookupAccountSid names.
constexpr const char* kNoneGroupRid = "513";

// "S-1-5-21-a-b-c" of an account SID "S-1-5-21-a-b-c-1001"; empty for others.
std::string MachinePrefix(std::string_view sid) {
  if (!sid.starts_with("S-1-5-21-")) return {};
  auto dash = sid.rfind('-');
  return std::string(sid.substr(0, dash));
}

// Takes the prefix from the first account that has one, so the accounts of a machine are expected
// to share it. Empty when there is no such account, which makes AddAccount draw a new prefix.
std::string MachinePrefix(const machine::MachineInfo& info) {
  for (const auto& account : info.accounts) {
    if (auto prefix = MachinePrefix(account.sid); !prefix.empty()) return prefix;
  }
  return {};
}

// The number after the last dash: "S-1-5-21-1-2-3-1001" gives 1001. Text without a dash, or with
// no number that fits after it, gives 0, which can't raise the maximum that AddAccount looks for.
std::uint32_t Rid(std::string_view sid) {
  std::uint32_t rid = 0;
  auto dash = sid.rfind('-');
  if (dash == std::string_view::npos) return 0;
  std::from_chars(sid.data() + dash + 1, sid.data() + sid.size(), rid);
  return rid;
}

// Reads the machine from disk on every call, so look-ups see accounts added or changed since the
// last one.
Result<machine::MachineInfo> LoadCurrent() {
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  return machine::Load(root);
}

// The pointer is into `info.accounts`: it is valid only while `info` lives and its account list
// isn't changed. Letter case is ignored, so "Alice" and "alice" are the same account.
const machine::Account* FindByName(const machine::MachineInfo& info, std::string_view name) {
  for (const auto& account : info.accounts) {
    if (EqualFold(account.name, name)) return &account;
  }
  return nullptr;
}

}  // namespace

Result<AccountName> LookupAccountSid(std::string_view sid) {
  for (const auto& known : kWellKnown) {
    if (sid == known.sid) return AccountName{known.name, known.domain, known.use};
  }
  ZARVO_ASSIGN_OR_RETURN(auto info, LoadCurrent());
  if (const auto* account = info.FindAccount(sid)) return AccountName{account->name, account->domain, SidNameUse::User};
  auto prefix = MachinePrefix(info);
  // The "None" group isn't stored as an account; it is recognised by building its SID from the
  // prefix the accounts share.
  if (!prefix.empty() && sid == prefix + "-" + kNoneGroupRid) {
    return AccountName{"None", info.computer_name, SidNameUse::Group};
  }
  return errors::Fail(Win32(kErrorNoneMapped));
}

Result<std::string> LookupAccountName(std::string_view name) {
  std::string_view domain;
  // "DESKTOP-SIM\alice" splits at the first backslash into domain "DESKTOP-SIM" and name "alice".
  // Without a backslash the domain stays empty and matches any domain below.
  if (auto slash = name.find('\\'); slash != std::string_view::npos) {
    domain = name.substr(0, slash);
    name = name.substr(slash + 1);
  }
  for (const auto& known : kWellKnown) {
    // A well-known name under another domain isn't taken here and goes on to the accounts.
    if (EqualFold(name, known.name) && (domain.empty() || EqualFold(domain, known.domain))) return std::string(known.sid);
  }
  ZARVO_ASSIGN_OR_RETURN(auto info, LoadCurrent());
  const auto* account = FindByName(info, name);
  if (account == nullptr || (!domain.empty() && !EqualFold(domain, account->domain))) {
    return errors::Fail(Win32(kErrorNoneMapped));
  }
  return account->sid;
}

Result<TokenInformation> TokenFor(const machine::MachineInfo& info, std::string_view sid, bool elevated,
                                  std::uint32_t session) {
  bool system = sid == kSidLocalSystem;
  const auto* account = info.FindAccount(sid);
  // SYSTEM needs no entry in the account list; every other SID does, including the well-known
  // groups and services. From here on `account` may be null only for SYSTEM.
  if (account == nullptr && !system) return errors::Fail(Win32(kErrorNoneMapped));
  TokenInformation token;
  token.user = std::string(sid);
  token.elevated = elevated || system;
  token.session = session;
  auto prefix = MachinePrefix(sid);
  // An account "S-1-5-21-1-2-3-1001" gets the primary group "S-1-5-21-1-2-3-513". A SID without a
  // machine prefix, such as SYSTEM's, is its own primary group, and the test below keeps SYSTEM
  // from being listed among its own groups.
  token.primary_group = prefix.empty() ? token.user : prefix + "-" + kNoneGroupRid;
  token.groups = {kSidEveryone};
  if (!system) token.groups.push_back(token.primary_group);
  token.groups.push_back(kSidUsers);
  // Session 0 stands for an account that isn't logged on interactively, so entries for INTERACTIVE
  // don't match its token.
  if (!system && session != 0) token.groups.push_back(kSidInteractive);
  token.groups.push_back(kSidAuthenticatedUsers);
  // A non-elevated administrator's token holds Administrators for deny only.
  if (system || (account != nullptr && account->admin && elevated)) {
    token.groups.push_back(kSidAdministrators);
  } else if (account != nullptr && account->admin) {
    token.deny_only_groups.push_back(kSidAdministrators);
  }
  return token;
}

Result<TokenInformation> GetTokenInformation() {
  ZARVO_ASSIGN_OR_RETURN(auto identity, CurrentIdentity());
  ZARVO_ASSIGN_OR_RETURN(auto info, LoadCurrent());
  return TokenFor(info, identity.sid, identity.elevated, identity.session);
}

Result<machine::Account> AddAccount(const std::filesystem::path& root, std::string_view name, bool admin) {
  // The name becomes a folder under C:\Users and the part after the backslash in "domain\name", so
  // path separators and other reserved characters are refused before anything is created.
  if (name.empty() || name.size() > 20 || name.find_first_of("\\/\"[]:|<>+=;,?*@") != std::string_view::npos) {
    return errors::Fail(Win32(kErrorInvalidParameter, fmt::format("account name \"{}\"", name)));
  }
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
  if (FindByName(info, name) != nullptr) return errors::Fail(Win32(kErrorAlreadyExists, std::string(name)));

  auto prefix = MachinePrefix(info);
  if (prefix.empty()) {
    std::random_device random;
    prefix = fmt::format("S-1-5-21-{}-{}-{}", random(), random(), random());
  }
  // Starts at 1000, so the first account gets 1001. With accounts 1001 and 1004 the next is 1005:
  // the gap isn't filled, only the highest number counts.
  std::uint32_t rid = 1000;
  for (const auto& account : info.accounts) {
    if (MachinePrefix(account.sid) == prefix) rid = std::max(rid, Rid(account.sid));
  }
  machine::Account account;
  account.sid = fmt::format("{}-{}", prefix, rid + 1);
  account.name = std::string(name);
  account.domain = info.computer_name;
  account.profile = fmt::format("C:\\Users\\{}", name);
  account.admin = admin;

  // The profile is built before the account is saved. A failure on the way leaves folders behind
  // but doesn't reach the save below, and a repeated call can go on, since create_directories
  // accepts folders that exist.
  for (const char* folder : {"AppData\\Roaming", "AppData\\Local\\Temp", "Desktop"}) {
    ZARVO_ASSIGN_OR_RETURN(auto host, machine::ToHost(root, account.profile + "\\" + folder));
    std::error_code ec;
    std::filesystem::create_directories(host, ec);
    if (ec) return errors::Failf("create profile of {}: {}", name, ec.message());
  }
  ZARVO_RETURN_IF_ERROR(sim::SetProfileDescriptor(root, account.profile, account.sid));
  info.accounts.push_back(account);
  // The profile list entry and the hive, as Windows makes them at the first
  // logon, so the account is seen like those the machine was made with; the
  // hive is unloaded until the account logs on.
  ZARVO_RETURN_IF_ERROR(registry::InitMachine(root, info));
  ZARVO_RETURN_IF_ERROR(registry::UnloadUserHive(root, account.sid));
  // Saved last, once profile and hive are ready, so this function doesn't record an account whose
  // set-up failed.
  ZARVO_RETURN_IF_ERROR(machine::Save(root, info));
  return account;
}

// Returns the id of the account's session, making one if needed. An account already logged on gets
// its existing id, with no second session, no hive load and no logon triggers.
Result<std::uint32_t> Logon(const std::filesystem::path& root, std::string_view name) {
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
  const auto* account = FindByName(info, name);
  if (account == nullptr) return errors::Fail(Win32(kErrorNoneMapped, std::string(name)));
  std::uint32_t next = 1;
  bool console_taken = false;
  for (const auto& session : info.sessions) {
    if (session.sid == account->sid) return session.id;
    // One above the highest id in use, and at least 1: sessions 1 and 3 make the next one 4.
    next = std::max(next, session.id + 1);
    console_taken = console_taken || session.console;
  }
  ZARVO_RETURN_IF_ERROR(registry::LoadUserHive(root, account->sid));
  // The new session gets the console only if no present session has it. With alice on console
  // session 1, bob gets session 2 without the console.
  info.sessions.push_back(machine::Session{next, account->sid, !console_taken});
  // Must come before the triggers fire: FireEvent receives only the root, so the new session has
  // to be on disk for it to be found there.
  ZARVO_RETURN_IF_ERROR(machine::Save(root, info));
  // The user's logon triggers fire (their delays on the machine clock); a
  // task that cannot start is recorded as its last result.
  (void)taskscheduler::internal::FireEvent(root, taskscheduler::TriggerType::Logon, account->sid, true);
  return next;
}

Status Logoff(const std::filesystem::path& root, std::string_view name) {
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
  const auto* account = FindByName(info, name);
  if (account == nullptr) return errors::Fail(Win32(kErrorNoneMapped, std::string(name)));
  auto it = std::find_if(info.sessions.begin(), info.sessions.end(),
                         [&](const machine::Session& s) { return s.sid == account->sid; });
  // Logging off an account without a session is a success that changes nothing.
  if (it == info.sessions.end()) return {};
  // A copy, because erasing the element invalidates `it` while the SID is still needed to unload
  // the hive.
  auto session = *it;
  // Processes end before the session is removed, so a failure here leaves the session recorded.
  // Both SID and session id must match: the same account's processes in another session, such as
  // session 0, keep running.
  ZARVO_RETURN_IF_ERROR(process::TerminateMachineProcesses(root, [&](const process::MachineProcess& p) {
    return p.identity.sid == session.sid && p.identity.session == session.id;
  }));
  info.sessions.erase(it);
  ZARVO_RETURN_IF_ERROR(machine::Save(root, info));
  return registry::UnloadUserHive(root, session.sid);
}

}  // namespace platform::security
