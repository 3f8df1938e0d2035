// The registry, shaped like the Win32 registry calls (RegOpenKeyEx,
// RegCreateKeyEx, RegQueryValueEx, ...) the way Go's registry package wraps
// them: an open key is a `Key` handle, closed when destroyed.
//
// Roots: HKLM, HKU (one hive per loaded user, HKU\<SID>), HKCU (the hive of the
// calling process's account, HKU\<SID>; SYSTEM's is HKU\S-1-5-18) and HKCR.
//
// HKCR is the merged view Windows gives of HKCU\Software\Classes over
// HKLM\Software\Classes:
//   - a key is there when it is in either; opening it reads the user's
//     values first and then the machine's ones the user's key lacks, and
//     lists the subkeys of both;
//   - values are set and deleted in the user's key when the key is in the
//     user's classes, otherwise in the machine's;
//   - a key in neither is created below HKLM\Software\Classes (with its
//     missing parents there), so creating one needs an elevated or SYSTEM
//     process;
//   - deleting deletes the user's key when there is one, else the machine's.
// Key and value names are compared without regard to letter case and stored
// as first given: each code point is mapped to its simple upper case, one to
// one, as Windows compares registry names ("ä" matches "Ä"; "ß" never matches
// "SS"). Values are typed and hold the bytes Windows would hold
// (strings in UTF-16LE with their terminating NUL); the API takes and gives
// text as UTF-8.
//
// Who may do what, as on Windows:
//   - HKLM (and HKCR's machine part) can be read by every process; creating
//     keys, setting or deleting values and deleting keys there needs an
//     elevated or SYSTEM process.
//   - A user's own hive (HKCU) is open to that user. Another user's hive can
//     be neither read nor written unless the process is elevated or SYSTEM.
//   - Nobody creates keys directly below HKLM or HKU, sets values on them, or
//     deletes HKLM\<top key> or a user's hive HKU\<SID>.
//   - A key name longer than 255 UTF-16 code units is not created
//     (ERROR_INVALID_PARAMETER).
//   - Opening (or creating) a key with a write right it may not have fails at
//     once; an operation the handle was not opened for fails with
//     ERROR_ACCESS_DENIED.
//
// Every failure is an errors::Error carrying the Win32 code, with the system's
// message as its text (see win32_error.h):
//   ERROR_FILE_NOT_FOUND (2)    a missing key or value
//   ERROR_ACCESS_DENIED (5)     the rules above; deleting a key with subkeys
//   ERROR_INVALID_HANDLE (6)    a closed key, or one opened on another machine
//   ERROR_INVALID_PARAMETER (87) a text holding a NUL where none may be; a
//                               key name too long to create
//   ERROR_KEY_DELETED (1018)    a key deleted while this handle was open
//   ERROR_REGISTRY_IO_FAILED (1016)  the store could not be read or written
// A value read as the wrong kind fails with the sentinel ErrUnexpectedType.
// Without a machine or an identity for the process, the error of
// machine::Root or CurrentIdentity is returned as is.
//
// Enumeration order: subkeys by their upper-cased names in code-point order
// (as the Windows registry keeps them), values in the order they were first
// created (replacing a value keeps its place).
//
// Safe to use from several threads and several processes at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/errors.h"

namespace platform::registry {

using errors::Result;
using errors::Status;

// Value types (REG_*).
inline constexpr std::uint32_t NONE = 0;
inline constexpr std::uint32_t SZ = 1;
inline constexpr std::uint32_t EXPAND_SZ = 2;
inline constexpr std::uint32_t BINARY = 3;
inline constexpr std::uint32_t DWORD = 4;
inline constexpr std::uint32_t DWORD_BIG_ENDIAN = 5;
inline constexpr std::uint32_t LINK = 6;
inline constexpr std::uint32_t MULTI_SZ = 7;
inline constexpr std::uint32_t RESOURCE_LIST = 8;
inline constexpr std::uint32_t FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr std::uint32_t RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr std::uint32_t QWORD = 11;

// Access rights (KEY_*, REGSAM).
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr std::uint32_t KEY_NOTIFY = 0x0010;
inline constexpr std::uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr std::uint32_t KEY_WOW64_64KEY = 0x0100;  // accepted, no effect
inline constexpr std::uint32_t KEY_WOW64_32KEY = 0x0200;  // accepted, no effect
inline constexpr std::uint32_t KEY_DELETE = 0x10000;      // DELETE
inline constexpr std::uint32_t KEY_READ_CONTROL = 0x20000;  // READ_CONTROL
inline constexpr std::uint32_t KEY_READ = 0x20019;
inline constexpr std::uint32_t KEY_WRITE = 0x20006;
inline constexpr std::uint32_t KEY_EXECUTE = 0x20019;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

// Win32 codes of the registry beyond win32_error.h.
inline constexpr std::uint32_t kErrorRegistryIoFailed = 1016;
inline constexpr std::uint32_t kErrorKeyDeleted = 1018;

// Returned when a value is read as a kind it is not ("unexpected key value
// type"); carries no Win32 code. Test with error.Is(ErrUnexpectedType).
extern const errors::Error kErrUnexpectedType;

// The predefined keys a path starts from.
enum class Root : std::uint32_t {
  ClassesRoot = 0x80000000,
  CurrentUser = 0x80000001,
  LocalMachine = 0x80000002,
  Users = 0x80000003,
};
inline constexpr Root HKCR = Root::ClassesRoot;
inline constexpr Root HKCU = Root::CurrentUser;
inline constexpr Root HKLM = Root::LocalMachine;
inline constexpr Root HKU = Root::Users;

// A value as stored: its type and raw bytes.
struct Value {
  std::uint32_t type = NONE;
  std::vector<std::uint8_t> data;
};

// RegQueryInfoKey. Lengths of names count UTF-16 code units, of data bytes.
struct KeyInfo {
  std::uint32_t sub_key_count = 0;
  std::uint32_t max_sub_key_len = 0;
  std::uint32_t value_count = 0;
  std::uint32_t max_value_name_len = 0;
  std::uint32_t max_value_len = 0;
  std::chrono::system_clock::time_point modified{};  // last write of the key
};

class Key;

// Where a path starts: a predefined root or an open key.
class Parent {
 public:
  Parent(Root root) : root_(root) {}              // NOLINT: implicit by design
  Parent(const Key& key) : key_(&key) {}          // NOLINT: implicit by design

  [[nodiscard]] const Key* key() const { return key_; }
  [[nodiscard]] Root root() const { return root_; }

 private:
  Root root_ = Root::LocalMachine;
  const Key* key_ = nullptr;
};

// An open registry key. Move-only; closed when destroyed.
class Key {
 public:
  Key() = default;
  Key(Key&& other) noexcept;
  Key& operator=(Key&& other) noexcept;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key();

  // RegOpenKeyEx: opens <parent>\<path> ('\'-separated; empty components are
  // skipped, so "" opens the parent itself). Missing: ERROR_FILE_NOT_FOUND;
  // an access the rules above refuse: ERROR_ACCESS_DENIED.
  [[nodiscard]] static Result<Key> OpenKey(Parent parent, std::string_view path,
                                           std::uint32_t access);

  // RegCreateKeyEx: opens <parent>\<path>, creating it and its missing
  // parents. Gives the key and whether it existed already. Creating where the
  // caller may not write, or directly below HKLM or HKU (a user's hive that is
  // not loaded): ERROR_ACCESS_DENIED; nothing is created then.
  [[nodiscard]] static Result<std::pair<Key, bool>> CreateKey(Parent parent, std::string_view path,
                                                              std::uint32_t access);

  // RegCloseKey. A key closed already: ERROR_INVALID_HANDLE.
  [[nodiscard]] Status Close();
  [[nodiscard]] bool IsOpen() const { return state_.id != 0; }

  // Readers (need KEY_QUERY_VALUE). A missing value: ERROR_FILE_NOT_FOUND.
  // SZ or EXPAND_SZ as stored (not expanded), cut at the first NUL; other
  // types: ErrUnexpectedType.
  [[nodiscard]] Result<std::string> GetStringValue(std::string_view name) const;
  // DWORD or QWORD; other types: ErrUnexpectedType; data of the wrong length:
  // an error saying so.
  [[nodiscard]] Result<std::uint64_t> GetIntegerValue(std::string_view name) const;
  // BINARY; other types: ErrUnexpectedType.
  [[nodiscard]] Result<std::vector<std::uint8_t>> GetBinaryValue(std::string_view name) const;
  // MULTI_SZ, split at its NULs; other types: ErrUnexpectedType.
  [[nodiscard]] Result<std::vector<std::string>> GetStringsValue(std::string_view name) const;
  // Any type: the type and the raw bytes.
  [[nodiscard]] Result<Value> GetValue(std::string_view name) const;

  // Writers (need KEY_SET_VALUE); replace a value of any type with the same
  // name. A text holding a NUL: ERROR_INVALID_PARAMETER.
  [[nodiscard]] Status SetStringValue(std::string_view name, std::string_view value);
  [[nodiscard]] Status SetExpandStringValue(std::string_view name, std::string_view value);
  [[nodiscard]] Status SetDWordValue(std::string_view name, std::uint32_t value);
  [[nodiscard]] Status SetQWordValue(std::string_view name, std::uint64_t value);
  [[nodiscard]] Status SetBinaryValue(std::string_view name, std::span<const std::uint8_t> value);
  [[nodiscard]] Status SetStringsValue(std::string_view name, const std::vector<std::string>& value);
  // RegSetValueEx with any type and raw bytes, stored as given.
  [[nodiscard]] Status SetValue(std::string_view name, std::uint32_t type,
                                std::span<const std::uint8_t> data);
  // RegDeleteValue (needs KEY_SET_VALUE). Missing: ERROR_FILE_NOT_FOUND.
  [[nodiscard]] Status DeleteValue(std::string_view name);

  // Names of the values (KEY_QUERY_VALUE) and subkeys (KEY_ENUMERATE_SUB_KEYS)
  // in the order given at the top of this file.
  [[nodiscard]] Result<std::vector<std::string>> ReadValueNames() const;
  [[nodiscard]] Result<std::vector<std::string>> ReadSubKeyNames() const;
  // RegQueryInfoKey (KEY_QUERY_VALUE).
  [[nodiscard]] Result<KeyInfo> Stat() const;

  // Backend use only: the state of an open handle.
  struct State {
    std::int64_t id = 0;          // the key's row
    std::uint64_t generation = 0; // the store it belongs to
    std::uint32_t access = 0;
    int depth = 0;                // components below HKLM or HKU
    std::string sid;              // the user hive it lies in; empty: HKLM
    // A key opened through HKCR: its path below Software\Classes, and the
    // machine's key of that path when the user's key (id) hides it (0: none).
    bool classes = false;
    std::string classes_path;
    std::int64_t hidden_id = 0;
  };
  explicit Key(State state);
  [[nodiscard]] const State& state() const { return state_; }

 private:
  State state_;
};

// RegDeleteKey: deletes <parent>\<path> and its values. A key with subkeys,
// a hive root or a top key, or a key the caller may not write:
// ERROR_ACCESS_DENIED; missing: ERROR_FILE_NOT_FOUND.
[[nodiscard]] Status DeleteKey(Parent parent, std::string_view path);

// Deletes <parent>\<path> with every subkey and value below it, in one step.
// Errors as DeleteKey, but subkeys do not stop it.
[[nodiscard]] Status DeleteTree(Parent parent, std::string_view path);

}  // namespace platform::registry
