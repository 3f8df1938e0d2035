// Opening, creating and deleting keys: path walking and who may do what.
#include "platform/registry.h"

#include "base/wintext/wintext.h"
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
  return !at.sid.empty() && wintext::EqualFold(at.sid, me.sid);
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

// Loads the caller's own hive when it is not loaded, as a process of the
// user does when it loads the user's profile.
Status EnsureOwnHive(Store& s, const Identity& me) {
  ZARVO_ASSIGN_OR_RETURN(auto found, s.FindChild(s.users_root(), me.sid));
  if (found) return {};
  ZARVO_ASSIGN_OR_RETURN(auto tx, s.Begin());
  ZARVO_RETURN_IF_ERROR(s.LoadHive(me.sid));
  return tx.Commit();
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
    ZARVO_ASSIGN_OR_RETURN(auto exists, s.Exists(h.id));
    if (!exists) return errors::Fail(store::KeyDeleted());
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
      ZARVO_ASSIGN_OR_RETURN(auto hive, s.FindChild(s.users_root(), me.sid));
      if (!hive) return errors::Fail(Win32Error(kErrorFileNotFound));
      at.id = s.users_root();
      return Descend(s, at, *hive, me.sid);
    }
    case Root::ClassesRoot:  // the calls through HKCR are merged (below)
      break;
  }
  return errors::Fail(Win32Error(kErrorInvalidHandle));
}

// Walks the whole path down existing keys; a missing one: ERROR_FILE_NOT_FOUND.
Result<State> Walk(Store& s, State at, std::string_view path) {
  for (auto name : Components(path)) {
    ZARVO_ASSIGN_OR_RETURN(auto child, s.FindChild(at.id, name));
    if (!child) return errors::Fail(Win32Error(kErrorFileNotFound));
    at = Descend(s, at, *child, name);
  }
  return at;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return std::string(a) + "\\" + std::string(b);
}

// HKEY_CLASSES_ROOT: a path below Software\Classes, looked up in the caller's
// hive and in the machine's.
struct Classes {
  std::string path;
  std::optional<State> user;
  std::optional<State> machine;

  [[nodiscard]] bool Found() const { return user.has_value() || machine.has_value(); }
  // The handle: the user's key when there is one, hiding the machine's.
  [[nodiscard]] State Merged() const {
    State at = user ? *user : *machine;
    at.classes = true;
    at.classes_path = path;
    at.hidden_id = user && machine ? machine->id : 0;
    return at;
  }
};

// `path` below <hive>\Software\Classes; nullopt when a key on the way is missing.
Result<std::optional<State>> FindBelowClasses(Store& s, State hive, std::string_view path) {
  auto at = Walk(s, std::move(hive), JoinPath(store::kClassesPath, path));
  if (at) return std::optional<State>(std::move(*at));
  if (at.error().Code() == kErrorFileNotFound) return std::optional<State>();
  return errors::Fail(at.error());
}

// The path below Software\Classes a call means when it starts at HKCR or at a
// key opened through it; nullopt for every other start. A closed or deleted
// handle fails as Start does.
Result<std::optional<std::string>> ClassesPathOf(Store& s, const Parent& parent, std::string_view path,
                                                 const Identity& me) {
  const Key* key = parent.key();
  if (key == nullptr) {
    if (parent.root() != Root::ClassesRoot) return std::optional<std::string>();
    return std::optional<std::string>(std::string(path));
  }
  if (!key->state().classes) return std::optional<std::string>();
  ZARVO_RETURN_IF_ERROR(Start(s, parent, me));
  return std::optional<std::string>(JoinPath(key->state().classes_path, path));
}

Result<Classes> FindClasses(Store& s, const Identity& me, std::string path) {
  Classes found;
  State machine;
  machine.generation = s.generation();
  machine.id = s.machine_root();
  ZARVO_ASSIGN_OR_RETURN(found.machine, FindBelowClasses(s, machine, path));
  ZARVO_ASSIGN_OR_RETURN(auto hive, s.FindChild(s.users_root(), me.sid));
  if (hive) {
    State users = machine;
    users.id = s.users_root();
    ZARVO_ASSIGN_OR_RETURN(found.user, FindBelowClasses(s, Descend(s, users, *hive, me.sid), path));
  }
  found.path = std::move(path);
  return found;
}

// Creates the missing keys of `path` below `start`. A new key: never directly
// below HKLM or HKU, never with a name of more than 255 UTF-16 code units;
// below `handle` only when it was opened to create subkeys.
Result<std::pair<State, bool>> CreateBelow(Store& s, const State& start, std::string_view path,
                                           const Identity& me, const Key* handle) {
  State at = start;
  bool existed = true;
  for (auto name : Components(path)) {
    ZARVO_ASSIGN_OR_RETURN(auto found, s.FindChild(at.id, name));
    std::int64_t child = found.value_or(0);
    if (child == 0) {
      bool below_handle = handle != nullptr && at.id == handle->state().id;
      if (at.depth == 0 || !MayWrite(at, me) ||
          (below_handle && (handle->state().access & KEY_CREATE_SUB_KEY) == 0)) {
        return Denied();
      }
      if (text::Utf16Length(name) > 255) return errors::Fail(Win32Error(kErrorInvalidParameter));
      ZARVO_ASSIGN_OR_RETURN(child, s.AddChild(at.id, name));
      existed = false;
    }
    at = Descend(s, at, child, name);
  }
  return std::pair<State, bool>(std::move(at), existed);
}

// Who the caller is, and the store with the caller's own hive in place when
// the path starts at HKCU.
struct Context {
  Identity me;
  store::Lease lease;
};
Result<Context> Enter(const Parent& parent) {
  ZARVO_ASSIGN_OR_RETURN(auto me, CurrentIdentity());
  ZARVO_ASSIGN_OR_RETURN(auto lease,
                         parent.key() != nullptr ? store::AcquireFor(parent.key()->state()) : store::Acquire());
  if (parent.key() == nullptr && parent.root() == Root::CurrentUser) {
    ZARVO_RETURN_IF_ERROR(EnsureOwnHive(*lease, me));
  }
  return Context{std::move(me), std::move(lease)};
}

enum class Removal { KeyOnly, Tree };

Status Remove(Parent parent, std::string_view path, Removal how) {
  ZARVO_ASSIGN_OR_RETURN(auto ctx, Enter(parent));
  Store& s = *ctx.lease;
  ZARVO_ASSIGN_OR_RETURN(auto tx, s.Begin());
  ZARVO_ASSIGN_OR_RETURN(auto classes_path, ClassesPathOf(s, parent, path, ctx.me));
  State at;
  if (classes_path) {
    ZARVO_ASSIGN_OR_RETURN(auto classes, FindClasses(s, ctx.me, std::move(*classes_path)));
    if (!classes.Found()) return errors::Fail(Win32Error(kErrorFileNotFound));
    at = classes.user ? *classes.user : *classes.machine;
  } else {
    ZARVO_ASSIGN_OR_RETURN(auto start, Start(s, parent, ctx.me));
    ZARVO_ASSIGN_OR_RETURN(at, Walk(s, start, path));
  }
  if (at.depth <= 1 || !MayWrite(at, ctx.me)) return Denied();
  if (how == Removal::KeyOnly) {
    ZARVO_ASSIGN_OR_RETURN(auto busy, s.HasChildren(at.id));
    if (busy) return Denied();
  }
  if (auto r = s.RemoveTree(at.id); !r) return r;
  return tx.Commit();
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
  ZARVO_ASSIGN_OR_RETURN(auto ctx, Enter(parent));
  Store& s = *ctx.lease;
  ZARVO_ASSIGN_OR_RETURN(auto classes_path, ClassesPathOf(s, parent, path, ctx.me));
  State at;
  if (classes_path) {
    ZARVO_ASSIGN_OR_RETURN(auto classes, FindClasses(s, ctx.me, std::move(*classes_path)));
    if (!classes.Found()) return errors::Fail(Win32Error(kErrorFileNotFound));
    at = classes.Merged();
  } else {
    ZARVO_ASSIGN_OR_RETURN(auto start, Start(s, parent, ctx.me));
    ZARVO_ASSIGN_OR_RETURN(at, Walk(s, start, path));
  }
  if (!MayOpen(at, ctx.me, access)) return Denied();
  at.access = access;
  return Key(std::move(at));
}

Result<std::pair<Key, bool>> Key::CreateKey(Parent parent, std::string_view path,
                                            std::uint32_t access) {
  ZARVO_ASSIGN_OR_RETURN(auto ctx, Enter(parent));
  Store& s = *ctx.lease;
  ZARVO_ASSIGN_OR_RETURN(auto tx, s.Begin());
  ZARVO_ASSIGN_OR_RETURN(auto classes_path, ClassesPathOf(s, parent, path, ctx.me));
  State at;
  bool existed = true;
  if (classes_path) {
    ZARVO_ASSIGN_OR_RETURN(auto classes, FindClasses(s, ctx.me, std::move(*classes_path)));
    if (classes.Found()) {
      at = classes.Merged();
    } else {
      // A new key goes to the machine's classes.
      if (parent.key() != nullptr && (parent.key()->state().access & KEY_CREATE_SUB_KEY) == 0) return Denied();
      State machine;
      machine.generation = s.generation();
      machine.id = s.machine_root();
      ZARVO_ASSIGN_OR_RETURN(auto created,
                             CreateBelow(s, machine, JoinPath(store::kClassesPath, classes.path), ctx.me, nullptr));
      classes.machine = std::move(created.first);
      at = classes.Merged();
      existed = false;
    }
  } else {
    ZARVO_ASSIGN_OR_RETURN(auto start, Start(s, parent, ctx.me));
    ZARVO_ASSIGN_OR_RETURN(auto created, CreateBelow(s, start, path, ctx.me, parent.key()));
    at = std::move(created.first);
    existed = created.second;
  }
  if (!MayOpen(at, ctx.me, access)) return Denied();
  ZARVO_RETURN_IF_ERROR(tx.Commit());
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
