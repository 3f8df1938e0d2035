/*
 * Keeps a tree of registry keys and their values in SQLite and hands out one shared connection per
 * process. Key and value methods go through Prepare, which lends a cached statement that is reset
 * when its Statement object ends; SQLite failures come back as IoFailed. Methods that write do not
 * open a transaction themselves, so a caller that needs several steps to hold together calls Begin
 * first and Commit last. Acquire reuses or reopens the shared store and returns it with its lock
 * held, and AcquireFor also rejects handles from an earlier store by comparing generations.
 */
#include "registry/registry_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>

#include "base/wintext/wintext.h"
#include "platform/win32_error.h"
#include "registry/registry_text.h"
#include "simcontrol/machine.h"

namespace platform::registry::store {
namespace {

// How long SQLite keeps retrying for a lock held by another connection. After that the call fails
// and surfaces as IoFailed.
constexpr int kBusyTimeoutMs = 5000;

// The UNIQUE constraints stop two spellings of one name under the same parent or key, and their
// indexes serve the lookups by fold. IF NOT EXISTS lets a process that finds the tables already
// made run this again.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  modified INTEGER NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS vals(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
)sql";

// Starts at 1, so the 0 a Store holds before Open numbers it matches no opened store. It is atomic
// because Open can also be called directly, outside the lock that Acquire takes.
std::atomic<std::uint64_t> next_generation{1};

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Returns nullopt when the file cannot be examined. In Acquire that compares unequal to any stored
// id, so a deleted database leads to a reopen.
std::optional<std::pair<std::uint64_t, std::uint64_t>> FileId(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>{st.st_dev, st.st_ino};
}

}  // namespace

errors::Error IoFailed(std::string_view detail) {
  return errors::Error::WithCode(kErrorRegistryIoFailed, fmt::format("registry.db: {}", detail))
      .WrapAs(
          "An I/O operation initiated by the registry failed unrecoverably. The registry could not "
          "read in, or write out, or flush, one of the files that contain the system's image of "
          "the registry.");
}

// A cached prepared statement, reset and unbound when this object ends.
class Store::Statement {
 public:
  // Borrows the statement; the store's cache owns and finalizes it. Two live Statements for the
  // same SQL literal would share one cursor and its bindings, so let one end before preparing that
  // literal again.
  Statement(sqlite3_stmt* stmt, const Store* store) : stmt_(stmt), store_(store) {}
  // The source is emptied so that its destructor does not reset the statement the new object is
  // using.
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), store_(other.store_) {}
  Statement& operator=(Statement&&) = delete;
  // Resetting ends a read that stopped before its last row, which would otherwise keep its
  // snapshot of the database open. Clearing the bindings drops the copied data and leaves no old
  // parameter for the next user.
  ~Statement() {
    if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }

  Statement& Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& Bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the text now. Callers bind temporaries such as a folded
    // name, which are gone by the time Step runs.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, std::span<const std::uint8_t> v) {
    // A zero-length blob must not bind as NULL.
    static const std::uint8_t kEmpty = 0;
    // A null pointer would bind NULL, which the NOT NULL data column refuses, so an empty value
    // could not be stored.
    sqlite3_bind_blob(stmt_, i, v.empty() ? &kEmpty : v.data(), static_cast<int>(v.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }

  // True when a row is ready, false when done.
  [[nodiscard]] Result<bool> Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return errors::Fail(store_->Failure());
  }
  // One step completes an INSERT, UPDATE or DELETE that returns no rows, so whether a row was
  // ready does not matter here.
  [[nodiscard]] Status Run() {
    ZARVO_RETURN_IF_ERROR(Step());
    return {};
  }

  [[nodiscard]] std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  [[nodiscard]] std::string Text(int col) const {
    // The text is fetched before its byte count, so the count belongs to the UTF-8 form. The copy
    // is needed because the next step or reset invalidates the pointer.
    const auto* p = sqlite3_column_text(stmt_, col);
    return p == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(p),
                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  }
  [[nodiscard]] std::vector<std::uint8_t> Blob(int col) const {
    // SQLite gives a null pointer for a zero-length blob, so null here becomes an empty vector
    // rather than an error.
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
    return p == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(p, p + n);
  }

 private:
  sqlite3_stmt* stmt_;
  const Store* store_;
};

struct Store::Cache {
  // The key is the pointer, not the text. Pass string literals: a buffer built at run time could
  // reuse an old address and be given the wrong statement.
  std::map<const char*, sqlite3_stmt*> statements;  // keyed by the SQL literal
};

// Reads the connection's latest error, so call it before another SQLite call replaces the message.
errors::Error Store::Failure() const { return IoFailed(sqlite3_errmsg(db_)); }

// The store is owned from the start, so each early return closes the connection through the
// destructor.
Result<std::unique_ptr<Store>> Store::Open(const std::filesystem::path& root) {
  std::unique_ptr<Store> store(new Store());
  store->root_ = root;
  store->cache_ = std::make_unique<Cache>();
  store->generation_ = next_generation++;
  auto file = root / "registry.db";
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one
  // Store at once. For the shared store, the lock inside Lease ensures that.
  int rc = sqlite3_open_v2(file.c_str(), &store->db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a connection even when opening fails, and it holds the detailed
    // message. Without one, just the text for the result code is left.
    return errors::Fail(IoFailed(store->db_ != nullptr ? sqlite3_errmsg(store->db_) : sqlite3_errstr(rc)));
  }
  // Set before the first statement, since switching the journal mode and creating the schema can
  // already meet another process's lock.
  sqlite3_busy_timeout(store->db_, kBusyTimeoutMs);
  if (auto s = store->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !s) {
    return errors::Fail(s.error());
  }
  ZARVO_RETURN_IF_ERROR(store->CreateSchema());
  // Taken once the schema is in place, when the file must exist on disk. Acquire compares this id
  // later to notice a replaced file.
  auto id = FileId(file);
  if (!id) return errors::Fail(IoFailed("the database file vanished"));
  store->file_id_ = *id;
  return store;
}

Store::~Store() {
  if (cache_) {
    // Statements are finalized before the close, because sqlite3_close_v2 keeps the connection
    // alive while any of them remain.
    for (auto& [sql, stmt] : cache_->statements) sqlite3_finalize(stmt);
  }
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Status Store::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is SQLite's allocation, so it is copied before being freed.
    std::string detail = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return errors::Fail(IoFailed(detail));
  }
  return {};
}

Result<Store::Statement> Store::Prepare(const char* sql) {
  auto& slot = cache_->statements[sql];
  // A new map entry starts out null, so the SQL is compiled on first use and reused afterwards. On
  // failure the entry is erased, and the next call tries again.
  if (slot == nullptr) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
      cache_->statements.erase(sql);
      return errors::Fail(Failure());
    }
  }
  return Statement(slot, this);
}

Status Store::CreateSchema() {
  // The roots exist once the schema does: look before taking the write lock.
  auto find_roots = [this]() -> Result<bool> {
    ZARVO_ASSIGN_OR_RETURN(auto m, FindChild(0, kMachineRootName));
    ZARVO_ASSIGN_OR_RETURN(auto u, FindChild(0, kUsersRootName));
    if (!m || !u) return false;
    machine_root_ = *m;
    users_root_ = *u;
    return true;
  };
  bool exists = false;
  {
    // The table must be known to exist before find_roots runs, since preparing a query on a
    // missing table is an error. count(*) yields one row even for no match, and the block ends
    // this read before Begin.
    ZARVO_ASSIGN_OR_RETURN(auto st,
                           Prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'vals'"));
    ZARVO_RETURN_IF_ERROR(st.Step());
    exists = st.Int(0) == 1;
  }
  if (exists) {
    ZARVO_ASSIGN_OR_RETURN(auto found, find_roots());
    if (found) return {};
  }

  // Another process may have made the schema between the look above and this lock. The steps below
  // therefore add what is missing and accept what is there.
  ZARVO_ASSIGN_OR_RETURN(auto tx, Begin());
  if (auto s = Exec(kSchema); !s) return s;
  ZARVO_ASSIGN_OR_RETURN(auto m, EnsureChild(0, kMachineRootName));
  ZARVO_ASSIGN_OR_RETURN(auto u, EnsureChild(0, kUsersRootName));
  machine_root_ = m;
  users_root_ = u;
  for (std::string_view path : {kClassesPath, std::string_view("SYSTEM")}) {
    ZARVO_RETURN_IF_ERROR(EnsurePath(machine_root_, path));
  }
  return tx.Commit();
}

Result<Store::Transaction> Store::Begin() {
  // IMMEDIATE takes the write lock at the start, where the busy timeout applies. A transaction
  // that read first and asked for the lock later could fail without waiting if another process had
  // written meanwhile. Transactions do not nest: a second BEGIN on this connection fails.
  ZARVO_RETURN_IF_ERROR(Exec("BEGIN IMMEDIATE"));
  return Transaction(this);
}

Store::Transaction::~Transaction() {
  // store_ is null after a move or a Commit, so the rollback runs just for a transaction that was
  // abandoned.
  if (store_ != nullptr) (void)store_->Exec("ROLLBACK");
}

Status Store::Transaction::Commit() {
  // Clearing store_ first keeps the destructor from rolling back as well, and means Commit may be
  // called once. A failed COMMIT can leave the transaction open, which would make the next Begin
  // fail, hence the explicit rollback.
  Store* store = std::exchange(store_, nullptr);
  if (auto s = store->Exec("COMMIT"); !s) {
    (void)store->Exec("ROLLBACK");
    return s;
  }
  return {};
}

// Parent 0 looks among the hive roots, which have no parent row. An empty optional means not
// found, as distinct from a failure.
Result<std::optional<std::int64_t>> Store::FindChild(std::int64_t parent, std::string_view name) {
  auto st = Prepare("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  if (!st) return errors::Fail(st.error());
  st->Bind(1, parent).Bind(2, wintext::FoldCase(name));
  auto row = st->Step();
  if (!row) return errors::Fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(st->Int(0));
}

Result<std::int64_t> Store::AddChild(std::int64_t parent, std::string_view name) {
  auto st = Prepare("INSERT INTO keys(parent, name, fold, modified) VALUES(?1, ?2, ?3, ?4)");
  if (!st) return errors::Fail(st.error());
  st->Bind(1, parent).Bind(2, name).Bind(3, wintext::FoldCase(name)).Bind(4, NowMicros());
  if (auto s = st->Run(); !s) return errors::Fail(s.error());
  std::int64_t id = sqlite3_last_insert_rowid(db_);
  // The roots have parent 0, which has no row to touch.
  if (parent != 0) {
    ZARVO_RETURN_IF_ERROR(Touch(parent));
  }
  return id;
}

Result<std::int64_t> Store::EnsureChild(std::int64_t parent, std::string_view name) {
  // The look and the insert are separate statements. Outside a transaction another process could
  // add the same name in between, and the insert would then fail on UNIQUE(parent, fold).
  ZARVO_ASSIGN_OR_RETURN(auto found, FindChild(parent, name));
  if (found) return *found;
  return AddChild(parent, name);
}

Result<std::int64_t> Store::EnsurePath(std::int64_t parent, std::string_view path) {
  std::size_t from = 0;
  // For SOFTWARE\Classes (16 characters) the first pass takes 0 to 8 and sets from to 9; the
  // second takes 9 to 16 and sets from to 17, which ends the loop. Because of the <=, an empty
  // path or a trailing backslash gives a child with an empty name.
  while (from <= path.size()) {
    auto end = path.find('\\', from);
    if (end == std::string_view::npos) end = path.size();
    ZARVO_ASSIGN_OR_RETURN(parent, EnsureChild(parent, path.substr(from, end - from)));
    from = end + 1;
  }
  return parent;
}

Result<bool> Store::Exists(std::int64_t id) {
  ZARVO_ASSIGN_OR_RETURN(auto st, Prepare("SELECT 1 FROM keys WHERE id = ?1"));
  st.Bind(1, id);
  return st.Step();
}

Result<std::int64_t> Store::ParentOf(std::int64_t id) {
  ZARVO_ASSIGN_OR_RETURN(auto st, Prepare("SELECT parent FROM keys WHERE id = ?1"));
  st.Bind(1, id);
  ZARVO_ASSIGN_OR_RETURN(auto row, st.Step());
  // 0 stands both for a root key and for an id with no row; Exists tells them apart.
  return row ? st.Int(0) : 0;
}

Result<std::vector<std::string>> Store::SelectNames(const char* sql, std::int64_t id) {
  ZARVO_ASSIGN_OR_RETURN(auto st, Prepare(sql));
  st.Bind(1, id);
  std::vector<std::string> names;
  for (;;) {
    ZARVO_ASSIGN_OR_RETURN(auto row, st.Step());
    if (!row) return names;
    names.push_back(st.Text(0));
  }
}

Result<std::vector<std::string>> Store::ChildNames(std::int64_t id) {
  return SelectNames("SELECT name FROM keys WHERE parent = ?1 ORDER BY fold", id);
}

Result<bool> Store::HasChildren(std::int64_t id) {
  ZARVO_ASSIGN_OR_RETURN(auto st, Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"));
  st.Bind(1, id);
  return st.Step();
}

Status Store::RemoveTree(std::int64_t id) {
  // The parent is read now because the key's row is gone by the time it has to be touched.
  ZARVO_ASSIGN_OR_RETURN(auto parent, ParentOf(id));
  {
    // sub collects the key and its descendants: for key 5 with child 8 and grandchild 9 it holds
    // 5, 8 and 9. Values go first, since the walk needs the key rows; with those deleted, the
    // values below could no longer be found.
    ZARVO_ASSIGN_OR_RETURN(auto st, Prepare("WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
                                            "SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) "
                                            "DELETE FROM vals WHERE key IN sub"));
    if (auto s = st.Bind(1, id).Run(); !s) return s;
  }
  {
    ZARVO_ASSIGN_OR_RETURN(auto st, Prepare("WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
                                            "SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) "
                                            "DELETE FROM keys WHERE id IN sub"));
    if (auto s = st.Bind(1, id).Run(); !s) return s;
  }
  return parent != 0 ? Touch(parent) : Status();
}

Result<std::int64_t> Store::EnsureHive(std::string_view sid) {
  ZARVO_ASSIGN_OR_RETURN(auto loaded, FindChild(users_root_, sid));
  if (loaded) return *loaded;
  // The unloaded hives are searched too. Otherwise a user whose hive is unloaded would get a
  // second, empty one, and unloading that would clash with the first on UNIQUE(parent, fold).
  // FindChild is used so that looking does not create the parking root.
  ZARVO_ASSIGN_OR_RETURN(auto parking, FindChild(0, kUnloadedHivesName));
  if (parking) {
    ZARVO_ASSIGN_OR_RETURN(auto unloaded, FindChild(*parking, sid));
    if (unloaded) return *unloaded;
  }
  return AddChild(users_root_, sid);
}

Result<std::int64_t> Store::LoadHive(std::string_view sid) {
  ZARVO_ASSIGN_OR_RETURN(auto hive, EnsureHive(sid));
  ZARVO_ASSIGN_OR_RETURN(auto parent, ParentOf(hive));
  // A hive that is already loaded, or was just created by EnsureHive, sits below HKEY_USERS and
  // needs no move.
  if (parent != users_root_) ZARVO_RETURN_IF_ERROR(Reparent(hive, users_root_));
  return hive;
}

Status Store::UnloadHive(std::string_view sid) {
  ZARVO_ASSIGN_OR_RETURN(auto loaded, FindChild(users_root_, sid));
  if (!loaded) return {};
  ZARVO_ASSIGN_OR_RETURN(auto parking, EnsureChild(0, kUnloadedHivesName));
  return Reparent(*loaded, parking);
}

Status Store::Reparent(std::int64_t id, std::int64_t parent) {
  // Children refer to their parent by id, so changing this one row moves the whole subtree and the
  // ids stay the same. Last-write times are left as they were.
  ZARVO_ASSIGN_OR_RETURN(auto st, Prepare("UPDATE keys SET parent = ?2 WHERE id = ?1"));
  return st.Bind(1, id).Bind(2, parent).Run();
}

Status Store::Touch(std::int64_t id) {
  // An id with no row updates nothing and still succeeds.
  ZARVO_ASSIGN_OR_RETURN(auto st, Prepare("UPDATE keys SET modified = ?2 WHERE id = ?1"));
  return st.Bind(1, id).Bind(2, NowMicros()).Run();
}

Result<std::int64_t> Store::Modified(std::int64_t id) {
  ZARVO_ASSIGN_OR_RETURN(auto st, Prepare("SELECT modified FROM keys WHERE id = ?1"));
  st.Bind(1, id);
  ZARVO_ASSIGN_OR_RETURN(auto row, st.Step());
  return row ? st.Int(0) : 0;
}

Result<std::optional<Value>> Store::GetValue(std::int64_t key, std::string_view name) {
  auto st = Prepare("SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
  if (!st) return errors::Fail(st.error());
  st->Bind(1, key).Bind(2, wintext::FoldCase(name));
  auto row = st->Step();
  if (!row) return errors::Fail(row.error());
  if (!*row) return std::optional<Value>();
  return std::optional<Value>(Value{static_cast<std::uint32_t>(st->Int(0)), st->Blob(1)});
}

Status Store::PutValue(std::int64_t key, std::string_view name, std::uint32_t type,
                       std::span<const std::uint8_t> data) {
  // The upsert changes the existing row in place. INSERT OR REPLACE would delete and reinsert it,
  // giving a new id, and so a new position, and the latest spelling of the name.
  auto st = Prepare(
      "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  if (!st) return errors::Fail(st.error());
  st->Bind(1, key).Bind(2, name).Bind(3, wintext::FoldCase(name)).Bind(4, std::int64_t{type}).Bind(5, data);
  if (auto s = st->Run(); !s) return s;
  return Touch(key);
}

Result<bool> Store::RemoveValue(std::int64_t key, std::string_view name) {
  auto st = Prepare("DELETE FROM vals WHERE key = ?1 AND fold = ?2");
  if (!st) return errors::Fail(st.error());
  if (auto s = st->Bind(1, key).Bind(2, wintext::FoldCase(name)).Run(); !s) return errors::Fail(s.error());
  // Must be read before Touch, whose UPDATE would overwrite the count. When nothing was deleted,
  // the key's last-write time stays unchanged.
  if (sqlite3_changes(db_) == 0) return false;
  ZARVO_RETURN_IF_ERROR(Touch(key));
  return true;
}

Result<std::vector<std::string>> Store::ValueNames(std::int64_t key) {
  return SelectNames("SELECT name FROM vals WHERE key = ?1 ORDER BY id", key);
}

Result<std::vector<std::pair<std::string, std::size_t>>> Store::ValueSizes(std::int64_t key) {
  // SQLite reports the length of a blob in bytes, so the data itself need not be copied out.
  ZARVO_ASSIGN_OR_RETURN(auto st, Prepare("SELECT name, length(data) FROM vals WHERE key = ?1 ORDER BY id"));
  st.Bind(1, key);
  std::vector<std::pair<std::string, std::size_t>> out;
  for (;;) {
    ZARVO_ASSIGN_OR_RETURN(auto row, st.Step());
    if (!row) return out;
    out.emplace_back(st.Text(0), static_cast<std::size_t>(st.Int(1)));
  }
}

// ---- The process-wide store ---------------------------------------------

namespace {

// mu guards the other fields. env and pid record the conditions under which store was opened, for
// Acquire to compare.
struct Current {
  std::mutex mu;
  std::unique_ptr<Store> store;
  std::string env;  // ZARVO_MACHINE when it was opened
  pid_t pid = 0;
};

Current& TheCurrent() {
  static auto* current = new Current();  // never destroyed: keys may outlive statics
  return *current;
}

// Closes this process's connection at exit, so that the write-ahead log is
// folded into registry.db and the machine folder holds the database alone.
// A forked child that exits leaves its parent's connection alone.
void CloseAtExit() {
  Current& c = TheCurrent();
  std::lock_guard lock(c.mu);
  if (c.store && c.pid == ::getpid()) c.store.reset();
}

}  // namespace

Result<Lease> Acquire() {
  Current& c = TheCurrent();
  std::unique_lock lock(c.mu);
  const char* env = std::getenv(machine::kMachineEnv);
  std::string env_now = env != nullptr ? env : "";
  // The open store is reused just when process, setting and file are unchanged. A registry.db that
  // was deleted and made anew normally has another inode, so it fails the last test.
  if (c.store && c.pid == ::getpid() && c.env == env_now &&
      FileId(c.store->root() / "registry.db") == c.store->file_id()) {
    return Lease(std::move(lock), c.store.get());
  }
  if (c.store && c.pid != ::getpid()) {
    // A connection inherited through fork belongs to the parent: leave it be.
    (void)c.store.release();
  }
  // The old store is closed first. If finding the root or opening then fails, store stays null and
  // the next call tries again. The new store has a new generation, so handles from the old one are
  // refused.
  c.store.reset();
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  ZARVO_ASSIGN_OR_RETURN(auto store, Store::Open(root));
  c.store = std::move(store);
  c.env = env_now;
  c.pid = ::getpid();
  // A static local, so the handler is registered once, after the first successful open, however
  // often the store is reopened.
  static const bool kCloseAtExit = std::atexit(CloseAtExit) == 0;
  (void)kCloseAtExit;
  // The lease carries the lock, which keeps the store pointer valid. The mutex is not recursive,
  // so a thread must drop its lease before calling Acquire again.
  return Lease(std::move(lock), c.store.get());
}

Result<Lease> AcquireFor(const Key::State& handle) {
  // Id 0 marks a closed handle and is refused before any store is opened. Whether the key's row
  // still exists is not checked here.
  if (handle.id == 0) return errors::Fail(Win32Error(kErrorInvalidHandle));
  auto lease = Acquire();
  if (!lease) return lease;
  if ((*lease)->generation() != handle.generation) {
    return errors::Fail(Win32Error(kErrorInvalidHandle));
  }
  return lease;
}

errors::Error KeyDeleted() {
  return errors::Error::WithCode(
      kErrorKeyDeleted, "Illegal operation attempted on a registry key that has been marked for deletion.");
}

}  // namespace platform::registry::store
