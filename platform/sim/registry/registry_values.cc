// Reading, writing and listing the values and subkeys of an open key.
#include <algorithm>
#include <set>

#include "base/wintext/wintext.h"
#include "platform/registry.h"
#include "platform/win32_error.h"
#include "registry/registry_store.h"
#include "registry/registry_text.h"

namespace platform::registry {
namespace {

using State = Key::State;

// The store for an operation that needs `right` on the handle.
Result<store::Lease> Use(const State& key, std::uint32_t right) {
  // Id 0 is a handle without an open key. This comes first so that it gives kErrorInvalidHandle
  // whatever rights are still recorded.
  if (key.id == 0) return errors::Fail(Win32Error(kErrorInvalidHandle));
  if ((key.access & right) == 0) return errors::Fail(Win32Error(kErrorAccessDenied));
  return store::AcquireFor(key);
}

// Not found, or the key itself is gone.
errors::Error Missing(store::Store& s, std::int64_t key) {
  // Called after a lookup found nothing. A deleted key looks the same as a missing value there, so
  // the key itself is asked for to choose the code; a failure of that query is passed on instead.
  auto exists = s.Exists(key);
  if (!exists) return exists.error();
  return *exists ? Win32Error(kErrorFileNotFound) : store::KeyDeleted();
}

// Fails unless the key still exists.
Status Present(store::Store& s, std::int64_t key) {
  ZARVO_ASSIGN_OR_RETURN(auto exists, s.Exists(key));
  if (!exists) return errors::Fail(store::KeyDeleted());
  return {};
}

Result<Value> Typed(Result<Value> value, std::initializer_list<std::uint32_t> types) {
  // A failed read passes through with its own error, so the typed getters can wrap GetValue
  // directly.
  if (!value) return value;
  if (std::find(types.begin(), types.end(), value->type) == types.end()) {
    return errors::Fail(kErrUnexpectedType);
  }
  return value;
}

// The names of `hidden` that `names` lacks, appended; with `sorted`, the
// whole list put in the order of their upper-cased names.
void MergeNames(std::vector<std::string>& names, std::vector<std::string> hidden, bool sorted) {
  // Names already in the list win and keep their spelling: {"Alpha"} with hidden {"ALPHA", "beta"}
  // gives {"Alpha", "beta"}. Both sides are folded because names that differ just in case are one
  // name.
  std::set<std::string> seen;
  for (const auto& name : names) seen.insert(wintext::FoldCase(name));
  for (auto& name : hidden) {
    if (seen.insert(wintext::FoldCase(name)).second) names.push_back(std::move(name));
  }
  if (sorted) {
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return wintext::FoldCase(a) < wintext::FoldCase(b);
    });
  }
}

}  // namespace

Result<Value> Key::GetValue(std::string_view name) const {
  ZARVO_ASSIGN_OR_RETURN(auto lease, Use(state_, KEY_QUERY_VALUE));
  ZARVO_ASSIGN_OR_RETURN(auto value, lease->GetValue(state_.id, name));
  // The key's own value hides one of the same name under hidden_id. The key must still exist
  // before the second lookup, or a handle on a deleted key would go on giving the hidden key's
  // values.
  if (!value && state_.hidden_id != 0) {
    ZARVO_RETURN_IF_ERROR(Present(*lease, state_.id));
    ZARVO_ASSIGN_OR_RETURN(value, lease->GetValue(state_.hidden_id, name));
  }
  if (!value) return errors::Fail(Missing(*lease, state_.id));
  return std::move(*value);
}

Result<std::string> Key::GetStringValue(std::string_view name) const {
  ZARVO_ASSIGN_OR_RETURN(auto value, Typed(GetValue(name), {SZ, EXPAND_SZ}));
  return text::DecodeString(value.data);
}

Result<std::uint64_t> Key::GetIntegerValue(std::string_view name) const {
  ZARVO_ASSIGN_OR_RETURN(auto value, Typed(GetValue(name), {DWORD, QWORD}));
  const std::size_t size = value.type == DWORD ? 4 : 8;
  if (value.data.size() != size) {
    return errors::Failf("{} value is not {} bytes long", value.type == DWORD ? "DWORD" : "QWORD",
                         size);
  }
  std::uint64_t n = 0;
  // The last byte is the highest, so the loop runs from the end: EF BE AD DE gives DE, DEAD,
  // DEADBE and then DEADBEEF. The size check above keeps the index within the data.
  for (std::size_t i = size; i-- > 0;) n = (n << 8) | value.data[i];
  return n;
}

Result<std::vector<std::uint8_t>> Key::GetBinaryValue(std::string_view name) const {
  ZARVO_ASSIGN_OR_RETURN(auto value, Typed(GetValue(name), {BINARY}));
  return std::move(value.data);
}

Result<std::vector<std::string>> Key::GetStringsValue(std::string_view name) const {
  ZARVO_ASSIGN_OR_RETURN(auto value, Typed(GetValue(name), {MULTI_SZ}));
  return text::DecodeStrings(value.data);
}

Status Key::SetValue(std::string_view name, std::uint32_t type, std::span<const std::uint8_t> data) {
  ZARVO_ASSIGN_OR_RETURN(auto lease, Use(state_, KEY_SET_VALUE));
  // The roots HKLM and HKU hold no values.
  if (state_.depth == 0) return errors::Fail(Win32Error(kErrorAccessDenied));
  store::Store& s = *lease;
  ZARVO_ASSIGN_OR_RETURN(auto tx, s.Begin());
  // Checked after Begin, so that the check and the write fall in one transaction. The early
  // returns here leave without Commit.
  if (auto p = Present(s, state_.id); !p) return p;
  if (auto put = s.PutValue(state_.id, name, type, data); !put) return put;
  return tx.Commit();
}

Status Key::SetStringValue(std::string_view name, std::string_view value) {
  // nullopt means that the text holds a NUL; it is refused before the store is touched.
  auto data = text::EncodeString(value);
  if (!data) return errors::Fail(Win32Error(kErrorInvalidParameter));
  return SetValue(name, SZ, *data);
}

Status Key::SetExpandStringValue(std::string_view name, std::string_view value) {
  auto data = text::EncodeString(value);
  if (!data) return errors::Fail(Win32Error(kErrorInvalidParameter));
  return SetValue(name, EXPAND_SZ, *data);
}

Status Key::SetStringsValue(std::string_view name, const std::vector<std::string>& value) {
  auto data = text::EncodeStrings(value);
  if (!data) return errors::Fail(Win32Error(kErrorInvalidParameter));
  return SetValue(name, MULTI_SZ, *data);
}

Status Key::SetDWordValue(std::string_view name, std::uint32_t value) {
  std::uint8_t data[4];
  // Shifting gives the low byte first on any host: 0xDEADBEEF becomes EF BE AD DE.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return SetValue(name, DWORD, data);
}

Status Key::SetQWordValue(std::string_view name, std::uint64_t value) {
  std::uint8_t data[8];
  for (int i = 0; i < 8; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return SetValue(name, QWORD, data);
}

Status Key::SetBinaryValue(std::string_view name, std::span<const std::uint8_t> value) {
  return SetValue(name, BINARY, value);
}

Status Key::DeleteValue(std::string_view name) {
  ZARVO_ASSIGN_OR_RETURN(auto lease, Use(state_, KEY_SET_VALUE));
  store::Store& s = *lease;
  ZARVO_ASSIGN_OR_RETURN(auto tx, s.Begin());
  // Looks at the key's own values alone; a value that shows only through hidden_id is reported as
  // kErrorFileNotFound.
  ZARVO_ASSIGN_OR_RETURN(auto removed, s.RemoveValue(state_.id, name));
  if (!removed) return errors::Fail(Missing(s, state_.id));
  return tx.Commit();
}

Result<std::vector<std::string>> Key::ReadValueNames() const {
  ZARVO_ASSIGN_OR_RETURN(auto lease, Use(state_, KEY_QUERY_VALUE));
  auto names = lease->ValueNames(state_.id);
  if (!names) return names;
  // An empty list may mean a key without values or a deleted key, so it needs the check. With
  // hidden_id set it is done in any case, as the hidden names would make a deleted key look alive.
  if (names->empty() || state_.hidden_id != 0) {
    ZARVO_RETURN_IF_ERROR(Present(*lease, state_.id));
  }
  if (state_.hidden_id != 0) {
    ZARVO_ASSIGN_OR_RETURN(auto hidden, lease->ValueNames(state_.hidden_id));
    // Unsorted: the key's own values stay in front in their order, then the added ones.
    MergeNames(*names, std::move(hidden), false);
  }
  return names;
}

Result<std::vector<std::string>> Key::ReadSubKeyNames() const {
  ZARVO_ASSIGN_OR_RETURN(auto lease, Use(state_, KEY_ENUMERATE_SUB_KEYS));
  auto names = lease->ChildNames(state_.id);
  if (!names) return names;
  if (names->empty() || state_.hidden_id != 0) {
    ZARVO_RETURN_IF_ERROR(Present(*lease, state_.id));
  }
  if (state_.hidden_id != 0) {
    ZARVO_ASSIGN_OR_RETURN(auto hidden, lease->ChildNames(state_.hidden_id));
    // Appending breaks the order by upper-cased name in which subkeys are listed, so the merged
    // list is sorted as a whole.
    MergeNames(*names, std::move(hidden), true);
  }
  return names;
}

Result<KeyInfo> Key::Stat() const {
  ZARVO_ASSIGN_OR_RETURN(auto lease, Use(state_, KEY_QUERY_VALUE));
  store::Store& s = *lease;
  // Without this a deleted key could pass for an empty one.
  ZARVO_RETURN_IF_ERROR(Present(s, state_.id));
  ZARVO_ASSIGN_OR_RETURN(auto subkeys, s.ChildNames(state_.id));
  ZARVO_ASSIGN_OR_RETURN(auto values, s.ValueSizes(state_.id));
  ZARVO_ASSIGN_OR_RETURN(auto modified, s.Modified(state_.id));
  if (state_.hidden_id != 0) {
    ZARVO_ASSIGN_OR_RETURN(auto hidden_subkeys, s.ChildNames(state_.hidden_id));
    // The order does not matter, since only the number and the lengths are used.
    MergeNames(subkeys, std::move(hidden_subkeys), false);
    ZARVO_ASSIGN_OR_RETURN(auto hidden_values, s.ValueSizes(state_.hidden_id));
    std::set<std::string> seen;
    for (const auto& [name, size] : values) seen.insert(wintext::FoldCase(name));
    // A hidden value with a name the key has itself is left out, so the name counts once and with
    // the key's own size.
    for (auto& value : hidden_values) {
      if (seen.insert(wintext::FoldCase(value.first)).second) values.push_back(std::move(value));
    }
  }
  KeyInfo info;
  info.sub_key_count = static_cast<std::uint32_t>(subkeys.size());
  for (const auto& name : subkeys) {
    // Lengths are in UTF-16 units, not in the bytes of the UTF-8 name: Ärger counts 5, not 6.
    info.max_sub_key_len = std::max(info.max_sub_key_len, static_cast<std::uint32_t>(text::Utf16Length(name)));
  }
  info.value_count = static_cast<std::uint32_t>(values.size());
  for (const auto& [name, size] : values) {
    info.max_value_name_len =
        std::max(info.max_value_name_len, static_cast<std::uint32_t>(text::Utf16Length(name)));
    info.max_value_len = std::max(info.max_value_len, static_cast<std::uint32_t>(size));
  }
  // modified is a count of microseconds since the epoch of system_clock, and comes from the key
  // itself even when hidden_id is set.
  info.modified = std::chrono::system_clock::time_point(std::chrono::microseconds(modified));
  return info;
}

}  // namespace platform::registry
