// The registry's storage on the simulated machine: <root>/registry.db, one
// SQLite database. Private to the simulation backend.
//
//   keys(id, parent, name, fold, modified)  one row per key; the hive roots
//                                           HKEY_LOCAL_MACHINE and HKEY_USERS
//                                           have parent 0, and so has the
//                                           parking root of unloaded hives
//   vals(id, key, name, fold, type, data)   one row per value; data holds the
//                                           bytes Windows would hold
//
// Names are stored as first given; `fold` holds the name with every code
// point mapped to its simple upper case (as Windows compares registry names),
// and lookups, uniqueness and the order of subkeys go by it. Values keep the
// order of their rows (creation order). Ids never repeat (AUTOINCREMENT), so
// a handle to a deleted key cannot reach a newer one.
//
// The database runs in WAL mode with a 5 s busy timeout; every change is one
// IMMEDIATE transaction, so several processes may use it at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "platform/registry.h"

struct sqlite3;

namespace platform::registry::store {

using errors::Result;
using errors::Status;

// Names of the hive roots and the fixed keys every machine has.
inline constexpr std::string_view kMachineRootName = "HKEY_LOCAL_MACHINE";
inline constexpr std::string_view kUsersRootName = "HKEY_USERS";
inline constexpr std::string_view kClassesPath = "SOFTWARE\\Classes";
// A user's hive is HKEY_USERS\<SID> while it is loaded; while it is unloaded
// the same key, with all it holds, sits below this root, which no path reaches.
inline constexpr std::string_view kUnloadedHivesName = "UNLOADED HIVES";

class Store {
 public:
  // Opens <root>/registry.db, creating it with the fixed keys when missing.
  // Fails with ERROR_REGISTRY_IO_FAILED when SQLite does.
  [[nodiscard]] static Result<std::unique_ptr<Store>> Open(const std::filesystem::path& root);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Distinct for every store opened in this process.
  [[nodiscard]] std::uint64_t generation() const { return generation_; }
  [[nodiscard]] std::int64_t machine_root() const { return machine_root_; }
  [[nodiscard]] std::int64_t users_root() const { return users_root_; }
  // Identifies the database file (device and inode) this store has open.
  [[nodiscard]] const std::pair<std::uint64_t, std::uint64_t>& file_id() const { return file_id_; }
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // A write transaction (BEGIN IMMEDIATE), rolled back unless committed.
  class Transaction {
   public:
    explicit Transaction(Store* store) : store_(store) {}
    Transaction(Transaction&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    [[nodiscard]] Status Commit();

   private:
    Store* store_;
  };
  [[nodiscard]] Result<Transaction> Begin();

  // Keys. Every failure here is ERROR_REGISTRY_IO_FAILED.
  [[nodiscard]] Result<std::optional<std::int64_t>> FindChild(std::int64_t parent, std::string_view name);
  // Adds a child (the caller made sure it is missing) and touches the parent.
  [[nodiscard]] Result<std::int64_t> AddChild(std::int64_t parent, std::string_view name);
  // The child with this name, added when missing.
  [[nodiscard]] Result<std::int64_t> EnsureChild(std::int64_t parent, std::string_view name);
  // The key at a path of names separated by '\\' below `parent`, each missing one added.
  [[nodiscard]] Result<std::int64_t> EnsurePath(std::int64_t parent, std::string_view path);
  [[nodiscard]] Result<bool> Exists(std::int64_t id);
  [[nodiscard]] Result<std::int64_t> ParentOf(std::int64_t id);
  [[nodiscard]] Result<std::vector<std::string>> ChildNames(std::int64_t id);
  [[nodiscard]] Result<bool> HasChildren(std::int64_t id);
  // Removes the key, its values and everything below it, and touches its parent.
  [[nodiscard]] Status RemoveTree(std::int64_t id);
  // Sets the key's last-write time to now.
  [[nodiscard]] Status Touch(std::int64_t id);
  // The key's last-write time, microseconds since 1970.
  [[nodiscard]] Result<std::int64_t> Modified(std::int64_t id);

  // Hives (call inside a transaction). The key of the SID's hive, loaded or
  // not; an empty loaded one is made when the SID has none.
  [[nodiscard]] Result<std::int64_t> EnsureHive(std::string_view sid);
  // Moves the SID's hive below HKEY_USERS (made empty when it has none).
  [[nodiscard]] Result<std::int64_t> LoadHive(std::string_view sid);
  // Moves a loaded hive out of HKEY_USERS; nothing to do when it is not loaded.
  [[nodiscard]] Status UnloadHive(std::string_view sid);

  // Values.
  [[nodiscard]] Result<std::optional<Value>> GetValue(std::int64_t key, std::string_view name);
  // Inserts or replaces (keeping the stored name and position) and touches the key.
  [[nodiscard]] Status PutValue(std::int64_t key, std::string_view name, std::uint32_t type,
                                std::span<const std::uint8_t> data);
  // False when there was no such value.
  [[nodiscard]] Result<bool> RemoveValue(std::int64_t key, std::string_view name);
  [[nodiscard]] Result<std::vector<std::string>> ValueNames(std::int64_t key);
  // Name and data length of every value.
  [[nodiscard]] Result<std::vector<std::pair<std::string, std::size_t>>> ValueSizes(std::int64_t key);

 private:
  class Statement;
  Store() = default;
  [[nodiscard]] Status Exec(const char* sql);
  [[nodiscard]] Result<Statement> Prepare(const char* sql);
  // The first column of every row of a query binding `id` as ?1.
  [[nodiscard]] Result<std::vector<std::string>> SelectNames(const char* sql, std::int64_t id);
  [[nodiscard]] Status CreateSchema();
  // Moves a key, with everything below it, under another parent.
  [[nodiscard]] Status Reparent(std::int64_t id, std::int64_t parent);
  [[nodiscard]] errors::Error Failure() const;

  sqlite3* db_ = nullptr;
  std::filesystem::path root_;
  std::uint64_t generation_ = 0;
  std::int64_t machine_root_ = 0;
  std::int64_t users_root_ = 0;
  std::pair<std::uint64_t, std::uint64_t> file_id_;
  struct Cache;
  std::unique_ptr<Cache> cache_;
};

// The process-wide store of the current machine (ZARVO_MACHINE, else the
// machine holding the executable), opened on first use and reopened when the
// machine or its database file changes. Held under a lock while it lives.
class Lease {
 public:
  Lease(std::unique_lock<std::mutex> lock, Store* store) : lock_(std::move(lock)), store_(store) {}
  Store* operator->() const { return store_; }
  Store& operator*() const { return *store_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Store* store_;
};
// Fails when there is no machine root or the store cannot be opened.
[[nodiscard]] Result<Lease> Acquire();

// The store an open handle belongs to. A closed handle, or one of a store
// since replaced (another machine): ERROR_INVALID_HANDLE.
[[nodiscard]] Result<Lease> AcquireFor(const Key::State& handle);

// ERROR_KEY_DELETED with the system's text.
[[nodiscard]] errors::Error KeyDeleted();

// ERROR_REGISTRY_IO_FAILED with the system's text; `detail` (SQLite's own
// message) stays reachable as the cause.
[[nodiscard]] errors::Error IoFailed(std::string_view detail);

}  // namespace platform::registry::store
