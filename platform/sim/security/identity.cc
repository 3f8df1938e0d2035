/*
 * Works out which account the process acts as on the simulated machine, from environment variables
 * and the machine's stored state. CurrentIdentity gathers these inputs into a CacheKey and returns
 * the cached Identity while the key is unchanged; otherwise Read loads the machine and builds a
 * new one. One mutex guards the single cache entry, and failures are not cached, so the next call
 * tries again.
 */
#include "platform/identity.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "simcontrol/identity.h"
#include "simcontrol/machine.h"

namespace platform {

using errors::Fail;
using errors::Failf;
namespace {

// Unset and empty variables look the same to the callers.
std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// What the cached identity was read from.
struct CacheKey {
  std::string root, sid, elevated, session;
  std::int64_t machine_mtime = 0;  // machine.json is replaced whole by Save:
  std::uint64_t machine_inode = 0;  // a new file, a new inode
  bool operator==(const CacheKey&) const = default;
};

errors::Result<Identity> Read(const std::filesystem::path& root, const CacheKey& key) {
  auto info = machine::Load(root);
  if (!info) return Fail(info.error().Wrap("current identity"));
  std::string sid = key.sid;
  if (sid.empty()) {
    const machine::Session* console = info->ConsoleSession();
    if (console == nullptr) return Failf("current identity: nobody is logged on and {} is not set", kIdentitySidEnv);
    sid = console->sid;
  }
  const machine::Account* account = info->FindAccount(sid);
  if (account == nullptr) return Failf("current identity: no account {} on this machine", sid);

  Identity id;
  id.sid = account->sid;
  id.name = account->name;
  id.domain = account->domain;
  id.profile = account->profile;
  id.admin = account->admin;
  // SYSTEM counts as elevated whatever the variable says; for others only the exact text "1" does.
  id.elevated = key.elevated == "1" || id.IsSystem();
  if (!key.session.empty()) {
    auto [ptr, ec] = std::from_chars(key.session.data(), key.session.data() + key.session.size(), id.session);
    // from_chars stops at the first character it cannot use, so "1x" parses as 1 without an error;
    // comparing the end pointer rejects it.
    if (ec != std::errc() || ptr != key.session.data() + key.session.size()) {
      return Failf("current identity: {} is \"{}\", not a session number", kIdentitySessionEnv, key.session);
    }
  } else if (!id.IsSystem()) {
    // The account's first listed session is taken; with none, the session keeps its default value.
    for (const auto& s : info->sessions) {
      if (s.sid == id.sid) {
        id.session = s.id;
        break;
      }
    }
  }
  return id;
}

}  // namespace

bool Identity::IsSystem() const { return sid == machine::kSystemSid; }

errors::Result<Identity> CurrentIdentity() {
  auto root = machine::Root();
  if (!root) return Fail(root.error());
  CacheKey key{root->string(), EnvOrEmpty(kIdentitySidEnv), EnvOrEmpty(kIdentityElevatedEnv),
               EnvOrEmpty(kIdentitySessionEnv)};
  struct stat st {};
  // Stamping before Read matters: if the file is replaced in between, the cache holds the older
  // stamp and the next call reads again.
  if (::stat((*root / "machine.json").c_str(), &st) == 0) {
    key.machine_mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    key.machine_inode = static_cast<std::uint64_t>(st.st_ino);
  }

  static std::mutex mu;
  static std::optional<std::pair<CacheKey, Identity>> cache;
  std::lock_guard lock(mu);
  if (cache && cache->first == key) return cache->second;
  auto id = Read(*root, key);
  if (!id) return Fail(id.error());
  cache.emplace(key, *id);
  return *id;
}

}  // namespace platform
