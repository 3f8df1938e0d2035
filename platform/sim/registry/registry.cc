// Opening, creating and deleting keys: path walking and who may do what.
#include "platform/registry.h"

#include "platform/identity.h"
#include "platform/win32_error.h"
#include "registry/registry_store.h"
#include "registry/registry_text.h"

namespace platform::registry {

const errors::Error kErrUnexpectedType("unexpected key value type");

namespace {

using store::Store;
using State = Key::State;

// Rights that change a key or its values (with DELETE, WRITE_DAC, WRITE_OWNER).
constexpr std::uint32_t kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | KEY_DELETE | 0x40000 | 0x80000;

std::unexpected<errors::Error> Denied() { return errors::Fail(Win32Error(kErrorAccessDenied)); }

bool Privileged(const Identity& me) { return me.IsSystem() || me.elevated; }

bool OwnHive(const State& at, const Identity& me) {
  return !at.sid.empty() && text::SameName(at.sid, me.sid);
}

// HKLM and the list of hives are open to all; a user's hive to its user.
bool MayRead(const State& at, const Identity& me) {
  return at.sid.empty() || OwnHive(at, me) || Privileged(me);
}

bool MayWrite(const State& at, const Identity& me) { return OwnHive(at, me) || Privileged(me); }

bool MayOpen(const State& at, const Identity& me, std::uint32_t access) {
  return MayRead(at, me) && ((access & kWriteRights) == 0 || MayWrite(at, me));
}

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (from <= path.size()) {
    auto end = path.find('\\', from);
    if (end == std::string_view::npos) end = path.size();
    if (end > from) out.push_back(path.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

State Descend(const Store& s, const State& at, std::int64_t child, std::string_view name) {
  State next = at;
  next.id = child;
  next.depth = at.depth + 1;
  if (at.depth == 0 && at.id == s.users_root()) next.sid = std::string(name);
  return next;
}

// Loads the caller's own hive when it is missing, as logging on would.
Status EnsureOwnHive(Store& s, const Identity& me) {
  auto found = s.FindChild(s.users_root(), me.sid);
  if (!found) return errors::Fail(found.error());
  if (*found) return {};
  auto tx = s.Begin();
  if (!tx) return errors::Fail(tx.error());
  auto hive = s.EnsureChild(s.users_root(), me.sid);
  if (!hive) return errors::Fail(hive.error());
  return tx->Commit();
}

// The key a path starts from.
Result<State> Start(Store& s, const Parent& parent, const Identity& me) {
  State at;
  at.generation = s.generation();
  if (const Key* key = parent.key()) {
    const State& h = key->state();
    if (h.id == 0 || h.generation != s.generation()) {
      return errors::Fail(Win32Error(kErrorInvalidHandle));
    }
    auto exists = s.Exists(h.id);
    if (!exists) return errors::Fail(exists.error());
    if (!*exists) return errors::Fail(store::KeyDeleted());
    at = h;
    at.access = 0;
    return at;
  }
  switch (parent.root()) {
    case Root::LocalMachine:
      at.id = s.machine_root();
      return at;
    case Root::Users:
      at.id = s.users_root();
      return at;
    case Root::CurrentUser: {
      auto hive = s.FindChild(s.users_root(), me.sid);
      if (!hive) return errors::Fail(hive.error());
      if (!*hive) return errors::Fail(Win32Error(kErrorFileNotFound));
      at.id = s.users_root();
      return Descend(s, at, **hive, me.sid);
    }
    case Root::ClassesRoot: {
      at.id = s.machine_root();
      for (auto name : Components(store::kClassesPath)) {
        auto child = s.FindChild(at.id, name);
        if (!child) return errors::Fail(child.error());
        if (!*child) return errors::Fail(Win32Error(kErrorFileNotFound));
        at = Descend(s, at, **child, name);
      }
      return at;
    }
  }
  return errors::Fail(Win32Error(kErrorInvalidHandle));
}

// Walks the whole path down existing keys; a missing one: ERROR_FILE_NOT_FOUND.
Result<State> Walk(Store& s, State at, std::string_view path) {
  for (auto name : Components(path)) {
    auto child = s.FindChild(at.id, name);
    if (!child) return errors::Fail(child.error());
    if (!*child) return errors::Fail(Win32Error(kErrorFileNotFound));
    at = Descend(s, at, **child, name);
  }
  return at;
}

// Who the caller is, and the store with the caller's own hive in place when
// the path starts at HKCU.
struct Context {
  Identity me;
  store::Lease lease;
};
Result<Context> Enter(const Parent& parent) {
  auto me = CurrentIdentity();
  if (!me) return errors::Fail(me.error());
  auto lease = parent.key() != nullptr ? store::AcquireFor(parent.key()->state()) : store::Acquire();
  if (!lease) return errors::Fail(lease.error());
  if (parent.key() == nullptr && parent.root() == Root::CurrentUser) {
    if (auto s = EnsureOwnHive(**lease, *me); !s) return errors::Fail(s.error());
  }
  return Context{std::move(*me), std::move(*lease)};
}

enum class Removal { KeyOnly, Tree };

Status Remove(Parent parent, std::string_view path, Removal how) {
  auto ctx = Enter(parent);
  if (!ctx) return errors::Fail(ctx.error());
  Store& s = *ctx->lease;
  auto tx = s.Begin();
  if (!tx) return errors::Fail(tx.error());
  auto start = Start(s, parent, ctx->me);
  if (!start) return errors::Fail(start.error());
  auto at = Walk(s, *start, path);
  if (!at) return errors::Fail(at.error());
  if (at->depth <= 1 || !MayWrite(*at, ctx->me)) return Denied();
  if (how == Removal::KeyOnly) {
    auto busy = s.HasChildren(at->id);
    if (!busy) return errors::Fail(busy.error());
    if (*busy) return Denied();
  }
  if (auto r = s.RemoveTree(at->id); !r) return r;
  return tx->Commit();
}

}  // namespace

Key::Key(State state) : state_(std::move(state)) {}
Key::Key(Key&& other) noexcept : state_(std::exchange(other.state_, State{})) {}
Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) state_ = std::exchange(other.state_, State{});
  return *this;
}
Key::~Key() = default;

Status Key::Close() {
  if (state_.id == 0) return errors::Fail(Win32Error(kErrorInvalidHandle));
  state_ = State{};
  return {};
}

Result<Key> Key::OpenKey(Parent parent, std::string_view path, std::uint32_t access) {
  auto ctx = Enter(parent);
  if (!ctx) return errors::Fail(ctx.error());
  Store& s = *ctx->lease;
  auto start = Start(s, parent, ctx->me);
  if (!start) return errors::Fail(start.error());
  auto at = Walk(s, *start, path);
  if (!at) return errors::Fail(at.error());
  if (!MayOpen(*at, ctx->me, access)) return Denied();
  at->access = access;
  return Key(std::move(*at));
}

Result<std::pair<Key, bool>> Key::CreateKey(Parent parent, std::string_view path,
                                            std::uint32_t access) {
  auto ctx = Enter(parent);
  if (!ctx) return errors::Fail(ctx.error());
  Store& s = *ctx->lease;
  auto tx = s.Begin();
  if (!tx) return errors::Fail(tx.error());
  auto start = Start(s, parent, ctx->me);
  if (!start) return errors::Fail(start.error());
  State at = *start;
  bool existed = true;
  for (auto name : Components(path)) {
    auto found = s.FindChild(at.id, name);
    if (!found) return errors::Fail(found.error());
    std::int64_t child = found->value_or(0);
    if (child == 0) {
      // A new key: never directly below HKLM or HKU; below an open key only
      // when it was opened to create subkeys.
      bool below_handle = parent.key() != nullptr && at.id == parent.key()->state().id;
      if (at.depth == 0 || !MayWrite(at, ctx->me) ||
          (below_handle && (parent.key()->state().access & KEY_CREATE_SUB_KEY) == 0)) {
        return Denied();
      }
      auto added = s.AddChild(at.id, name);
      if (!added) return errors::Fail(added.error());
      child = *added;
      existed = false;
    }
    at = Descend(s, at, child, name);
  }
  if (!MayOpen(at, ctx->me, access)) return Denied();
  if (auto c = tx->Commit(); !c) return errors::Fail(c.error());
  at.access = access;
  return std::pair<Key, bool>(Key(std::move(at)), existed);
}

Status DeleteKey(Parent parent, std::string_view path) {
  return Remove(parent, path, Removal::KeyOnly);
}

Status DeleteTree(Parent parent, std::string_view path) {
  return Remove(parent, path, Removal::Tree);
}

}  // namespace platform::registry
