// Keys and values on a real simulated machine, as its console user (HKCU).
#include "platform/registry.h"

#include <gtest/gtest.h>

#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace platform::registry {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kBase = "Software\\Kestrune";

// nullopt stands for success and also for an error without a Windows code. Comparing with a given
// code therefore proves both the failure and its cause.
std::optional<std::uint32_t> CodeOf(const errors::Status& s) {
  return s ? std::nullopt : s.error().Code();
}
template <typename T>
std::optional<std::uint32_t> CodeOf(const Result<T>& r) {
  return r ? std::nullopt : r.error().Code();
}

class RegistryTest : public ::testing::Test {
 protected:
  // The failure is recorded with EXPECT because ASSERT needs a function that returns void. The
  // test then goes on with a default-constructed Key. gtest evaluates the streamed message only on
  // failure, so error() is not asked of a success.
  Key Create(std::string_view path, std::uint32_t access = KEY_ALL_ACCESS) {
    auto key = Key::CreateKey(HKCU, path, access);
    EXPECT_TRUE(key) << key.error().Message();
    return key ? std::move(key->first) : Key();
  }

  // gtest constructs the fixture anew for each test, so each has its own ScratchMachine.
  // Expectations such as created->second being false rely on that.
  testing_support::ScratchMachine machine_;
};

TEST_F(RegistryTest, TypedValuesRoundTripWithWindowsBytes) {
  Key key = Create(kBase);
  ASSERT_TRUE(key.SetStringValue("Sz", "Grüße 😀"));
  ASSERT_TRUE(key.SetExpandStringValue("Expand", "%ProgramData%\\x"));
  ASSERT_TRUE(key.SetStringValue("Empty", ""));
  // Four different bytes with the top bit set: a swapped byte order or a sign extension to the
  // 64-bit result would both show.
  ASSERT_TRUE(key.SetDWordValue("Dword", 0xDEADBEEF));
  ASSERT_TRUE(key.SetQWordValue("Qword", 0xFFFFFFFFFFFFFFFFull));
  ASSERT_TRUE(key.SetBinaryValue("Binary", Bytes{0x00, 0xFF, 0x10}));
  ASSERT_TRUE(key.SetBinaryValue("NoBytes", Bytes{}));
  // The empty text in the middle puts two NULs in a row after 'a', which a reader that stops at
  // the first double NUL would take for the end.
  ASSERT_TRUE(key.SetStringsValue("Multi", {"a", "", "ß"}));
  ASSERT_TRUE(key.SetStringsValue("NoStrings", {}));

  EXPECT_EQ(key.GetStringValue("Sz").value(), "Grüße 😀");
  EXPECT_EQ(key.GetStringValue("Expand").value(), "%ProgramData%\\x");  // not expanded
  EXPECT_EQ(key.GetStringValue("Empty").value(), "");
  EXPECT_EQ(key.GetIntegerValue("Dword").value(), 0xDEADBEEFu);
  EXPECT_EQ(key.GetIntegerValue("Qword").value(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(key.GetBinaryValue("Binary").value(), (Bytes{0x00, 0xFF, 0x10}));
  EXPECT_EQ(key.GetBinaryValue("NoBytes").value(), Bytes{});
  EXPECT_EQ(key.GetStringsValue("Multi").value(), (std::vector<std::string>{"a", "", "ß"}));
  EXPECT_EQ(key.GetStringsValue("NoStrings").value(), std::vector<std::string>{});

  // The stored bytes are the ones Windows stores.
  struct Case {
    const char* name;
    std::uint32_t type;
    Bytes data;
  };
  // ü is U+00FC and ß U+00DF, so each takes one unit, low byte first. 😀 is U+1F600, the surrogate
  // pair D83D DE00, stored as 3D D8 00 DE. In Multi, 'a' and its NUL are followed by a lone NUL
  // for the empty text, ß with its NUL, and the NUL that closes the list: six units, 12 bytes.
  const Case cases[] = {
      {"Sz", SZ, {'G', 0, 'r', 0, 0xFC, 0, 0xDF, 0, 'e', 0, ' ', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
      {"Empty", SZ, {0, 0}},
      {"Dword", DWORD, {0xEF, 0xBE, 0xAD, 0xDE}},
      {"Qword", QWORD, Bytes(8, 0xFF)},
      {"Multi", MULTI_SZ, {'a', 0, 0, 0, 0, 0, 0xDF, 0, 0, 0, 0, 0}},
      {"NoStrings", MULTI_SZ, {0, 0}},
  };
  for (const auto& c : cases) {
    auto v = key.GetValue(c.name);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->type, c.type) << c.name;
    EXPECT_EQ(v->data, c.data) << c.name;
  }
}

TEST_F(RegistryTest, EveryTypeRoundTripsRaw) {
  Key key = Create(kBase);
  for (std::uint32_t type = NONE; type <= QWORD; ++type) {
    // Three bytes fit neither a DWORD, a QWORD nor whole UTF-16 units, so this shows that SetValue
    // and GetValue carry type and data without checking one against the other. The first byte
    // differs for each type, so mixed-up values would show.
    Bytes data{static_cast<std::uint8_t>(type), 0x00, 0xAB};
    std::string name = "T" + std::to_string(type);
    ASSERT_TRUE(key.SetValue(name, type, data)) << type;
    auto back = key.GetValue(name);
    ASSERT_TRUE(back) << type;
    EXPECT_EQ(back->type, type);
    EXPECT_EQ(back->data, data);
  }
}

TEST_F(RegistryTest, ReadingTheWrongKindFailsWithUnexpectedType) {
  Key key = Create(kBase);
  ASSERT_TRUE(key.SetStringValue("Sz", "text"));
  ASSERT_TRUE(key.SetDWordValue("Dword", 1));
  ASSERT_TRUE(key.SetBinaryValue("Binary", Bytes{1}));
  ASSERT_TRUE(key.SetStringsValue("Multi", {"a"}));
  // A big-endian 1 of the right length: GetIntegerValue takes just DWORD and QWORD, so it is
  // refused for its type.
  const std::uint8_t big[] = {0, 0, 0, 1};
  ASSERT_TRUE(key.SetValue("BigEndian", DWORD_BIG_ENDIAN, big));
  ASSERT_TRUE(key.SetValue("None", NONE, {}));

  // Which readers accept which value; every other pairing is the wrong kind.
  struct Case {
    const char* name;
    bool string, integer, binary, strings;
  };
  const Case cases[] = {
      {"Sz", true, false, false, false},       {"Dword", false, true, false, false},
      {"Binary", false, false, true, false},   {"Multi", false, false, false, true},
      {"BigEndian", false, false, false, false}, {"None", false, false, false, false},
  };
  // ASSERT_FALSE returns from the lambda alone, which keeps error() from being called on a
  // success; the remaining pairings are still checked.
  auto check = [](const auto& result, bool ok, const char* name, const char* reader) {
    if (ok) {
      EXPECT_TRUE(result) << reader << " " << name;
    } else {
      ASSERT_FALSE(result) << reader << " " << name;
      EXPECT_TRUE(result.error().Is(kErrUnexpectedType)) << reader << " " << name;
      EXPECT_EQ(result.error().Message(), "unexpected key value type");
      // The wrong kind is an error of this layer and carries no Win32 code, so CodeOf could not
      // tell it from success.
      EXPECT_FALSE(result.error().Code());
    }
  };
  for (const auto& c : cases) {
    check(key.GetStringValue(c.name), c.string, c.name, "string");
    check(key.GetIntegerValue(c.name), c.integer, c.name, "integer");
    check(key.GetBinaryValue(c.name), c.binary, c.name, "binary");
    check(key.GetStringsValue(c.name), c.strings, c.name, "strings");
  }

  // The type is right here, so the call gets past the type check and fails on the length, with a
  // message of its own.
  const std::uint8_t short_dword[] = {1, 2};
  ASSERT_TRUE(key.SetValue("Short", DWORD, short_dword));
  auto n = key.GetIntegerValue("Short");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Message(), "DWORD value is not 4 bytes long");
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
  Key key = Create(kBase);
  EXPECT_EQ(CodeOf(Key::OpenKey(HKCU, "Software\\Kestrune\\Nope", KEY_READ)), kErrorFileNotFound);
  EXPECT_EQ(CodeOf(key.GetStringValue("Nope")), kErrorFileNotFound);
  EXPECT_EQ(CodeOf(key.GetValue("Nope")), kErrorFileNotFound);
  EXPECT_EQ(CodeOf(key.DeleteValue("Nope")), kErrorFileNotFound);
  EXPECT_EQ(CodeOf(DeleteKey(HKCU, "Software\\Kestrune\\Nope")), kErrorFileNotFound);
  EXPECT_EQ(CodeOf(DeleteTree(HKCU, "Software\\Kestrune\\Nope")), kErrorFileNotFound);
  // The text of a failed call is the bare Windows message: no path or operation is put in front of
  // it.
  EXPECT_EQ(Win32Error(kErrorFileNotFound).Message(),
            Key::OpenKey(HKCU, "Nope", KEY_READ).error().Message());
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
  // Ä and ä in the last part make sure that folding goes beyond ASCII.
  auto created = Key::CreateKey(HKCU, "Software\\Kestrune\\MixedCase\\Ärger", KEY_ALL_ACCESS);
  ASSERT_TRUE(created);
  EXPECT_FALSE(created->second);
  auto again = Key::CreateKey(HKCU, "SOFTWARE\\KESTRUNE\\mixedcase\\äRGER", KEY_ALL_ACCESS);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->second);

  Key& key = created->first;
  ASSERT_TRUE(key.SetStringValue("DataDir", "one"));
  ASSERT_TRUE(again->first.SetStringValue("DATADIR", "two"));  // the same value
  EXPECT_EQ(key.GetStringValue("datadir").value(), "two");
  EXPECT_EQ(key.ReadValueNames().value(), std::vector<std::string>{"DataDir"});

  auto parent = Key::OpenKey(HKCU, "software\\kestrune", KEY_READ);
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->ReadSubKeyNames().value(), std::vector<std::string>{"MixedCase"});
  auto mixed = Key::OpenKey(*parent, "MIXEDCASE", KEY_READ);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->ReadSubKeyNames().value(), std::vector<std::string>{"Ärger"});
}

TEST_F(RegistryTest, EnumerationOrderAndCounts) {
  Key key = Create(kBase);
  // Under upper-case folding '_' (0x5F) comes after 'Z' (0x5A) and ends up last; lower-case
  // folding would put it before 'a' (0x61), and a plain byte comparison would put beta after
  // _under.
  for (auto name : {"beta", "Alpha", "_under", "gamma"}) {
    ASSERT_TRUE(Key::CreateKey(key, name, KEY_READ));
  }
  for (auto name : {"z", "A", "m"}) ASSERT_TRUE(key.SetStringValue(name, "v"));
  ASSERT_TRUE(key.SetStringValue("Z", "longer value"));  // replaces "z" in place

  // Subkeys in upper-case name order ('_' sorts after letters), values in creation order.
  EXPECT_EQ(key.ReadSubKeyNames().value(),
            (std::vector<std::string>{"Alpha", "beta", "gamma", "_under"}));
  EXPECT_EQ(key.ReadValueNames().value(), (std::vector<std::string>{"z", "A", "m"}));

  auto info = key.Stat();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->sub_key_count, 4u);
  // The length of _under. Name lengths are in UTF-16 units, while max_value_len below is in bytes:
  // 12 characters and the NUL make 13 units, 26 bytes.
  EXPECT_EQ(info->max_sub_key_len, 6u);
  EXPECT_EQ(info->value_count, 3u);
  EXPECT_EQ(info->max_value_name_len, 1u);
  EXPECT_EQ(info->max_value_len, 26u);  // "longer value" in UTF-16 with its NUL
  EXPECT_LE(std::chrono::system_clock::now() - info->modified, std::chrono::minutes(1));
}

TEST_F(RegistryTest, DeletingKeysValuesAndTrees) {
  Key key = Create("Software\\Kestrune\\Tree\\Leaf");
  ASSERT_TRUE(key.SetStringValue("V", "x"));
  ASSERT_TRUE(key.DeleteValue("v"));
  EXPECT_EQ(CodeOf(key.GetStringValue("V")), kErrorFileNotFound);

  // A key with subkeys is refused as RegDeleteKey refuses it.
  EXPECT_EQ(CodeOf(DeleteKey(HKCU, "Software\\Kestrune\\Tree")), kErrorAccessDenied);
  ASSERT_TRUE(Key::OpenKey(HKCU, "Software\\Kestrune\\Tree\\Leaf", KEY_READ));

  ASSERT_TRUE(DeleteTree(HKCU, "software\\kestrune\\tree"));
  EXPECT_EQ(CodeOf(Key::OpenKey(HKCU, "Software\\Kestrune\\Tree", KEY_READ)), kErrorFileNotFound);
  // The handle to the deleted leaf is still open, on a deleted key.
  EXPECT_EQ(CodeOf(key.GetStringValue("V")), kErrorKeyDeleted);
  EXPECT_EQ(CodeOf(key.SetStringValue("V", "x")), kErrorKeyDeleted);
  // A deleted key lists no subkeys, so without the existence check in ReadSubKeyNames this would
  // be an empty list and not an error.
  EXPECT_EQ(CodeOf(key.ReadSubKeyNames()), kErrorKeyDeleted);
  EXPECT_EQ(CodeOf(Key::CreateKey(key, "Child", KEY_READ)), kErrorKeyDeleted);

  // An empty key goes with DeleteKey; a fresh key of the same name is empty.
  Key leaf = Create("Software\\Kestrune\\Tree");
  ASSERT_TRUE(leaf.SetDWordValue("N", 1));
  ASSERT_TRUE(DeleteKey(HKCU, "Software\\Kestrune\\Tree"));
  auto fresh = Key::CreateKey(HKCU, "Software\\Kestrune\\Tree", KEY_READ);
  ASSERT_TRUE(fresh);
  // false means that CreateKey made a new key; the value N of the deleted one must not come back
  // with it.
  EXPECT_FALSE(fresh->second);
  EXPECT_EQ(fresh->first.ReadValueNames().value(), std::vector<std::string>{});
}

TEST_F(RegistryTest, HandleRightsAndClosedHandles) {
  ASSERT_TRUE(Key::CreateKey(HKCU, kBase, KEY_ALL_ACCESS));
  struct Case {
    std::uint32_t access;
    bool read, write, enumerate;
  };
  const Case cases[] = {
      {KEY_READ, true, false, true},
      {KEY_WRITE, false, true, false},
      {KEY_QUERY_VALUE, true, false, false},
      {KEY_SET_VALUE, false, true, false},
      {KEY_ENUMERATE_SUB_KEYS, false, false, true},
      {KEY_ALL_ACCESS, true, true, true},
  };
  for (const auto& c : cases) {
    auto key = Key::OpenKey(HKCU, kBase, c.access);
    ASSERT_TRUE(key);
    // An allowed call may still fail for another reason: in the first row V is not yet there, so
    // GetValue gives kErrorFileNotFound, which is enough to show that the right was granted. The
    // KEY_WRITE row then sets V.
    auto expect = [&](bool allowed, std::optional<std::uint32_t> code, const char* what) {
      if (allowed) {
        EXPECT_NE(code, kErrorAccessDenied) << what << " with " << c.access;
      } else {
        EXPECT_EQ(code, kErrorAccessDenied) << what << " with " << c.access;
      }
    };
    expect(c.write, CodeOf(key->SetStringValue("V", "x")), "set");
    expect(c.read, CodeOf(key->GetValue("V")), "get");
    expect(c.read, CodeOf(key->ReadValueNames()), "value names");
    expect(c.enumerate, CodeOf(key->ReadSubKeyNames()), "subkey names");
  }

  auto key = Key::OpenKey(HKCU, kBase, KEY_READ);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->Close());
  EXPECT_FALSE(key->IsOpen());
  // A second Close is an error, not a no-op. Operations on the closed handle fail with the same
  // code, and it cannot serve as a parent either.
  EXPECT_EQ(CodeOf(key->Close()), kErrorInvalidHandle);
  EXPECT_EQ(CodeOf(key->GetValue("V")), kErrorInvalidHandle);
  EXPECT_EQ(CodeOf(Key::OpenKey(*key, "", KEY_READ)), kErrorInvalidHandle);
}

TEST_F(RegistryTest, CreatingBelowAnOpenKeyNeedsCreateSubKey) {
  auto base = Key::CreateKey(HKCU, kBase, KEY_READ);
  ASSERT_TRUE(base);
  EXPECT_EQ(CodeOf(Key::CreateKey(base->first, "Child", KEY_READ)), kErrorAccessDenied);
  auto creator = Key::OpenKey(HKCU, kBase, KEY_CREATE_SUB_KEY);
  ASSERT_TRUE(creator);
  // One call makes both Child and Grandchild. The new handle gets the rights asked for here,
  // including KEY_SET_VALUE, which creator lacks.
  auto child = Key::CreateKey(*creator, "Child\\Grandchild", KEY_SET_VALUE | KEY_CREATE_SUB_KEY);
  ASSERT_TRUE(child) << child.error().Message();
  ASSERT_TRUE(child->first.SetStringValue("", "default value"));
  // child has no KEY_QUERY_VALUE, so the value is read back through a second handle. The empty
  // name addresses the key's default value.
  auto read = Key::OpenKey(HKCU, "Software\\Kestrune\\Child\\Grandchild", KEY_READ);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetStringValue("").value(), "default value");
}

TEST_F(RegistryTest, TextsWithNulAreRefused) {
  Key key = Create(kBase);
  using namespace std::string_view_literals;
  // The sv suffix, and the explicit length 3 below, keep the text whole; made from a plain
  // literal, the string would end before the NUL.
  EXPECT_EQ(CodeOf(key.SetStringValue("V", "a\0b"sv)), kErrorInvalidParameter);
  EXPECT_EQ(CodeOf(key.SetStringsValue("V", {"ok", std::string("a\0b", 3)})), kErrorInvalidParameter);
  // Nothing was stored, since the texts are encoded, and refused, before SetValue is reached.
  EXPECT_EQ(CodeOf(key.GetValue("V")), kErrorFileNotFound);
}

TEST_F(RegistryTest, EmbeddedNulCutsAStringWhenRead) {
  Key key = Create(kBase);
  // SetValue takes raw bytes, so this NUL does not meet the check in EncodeString.
  const std::uint8_t data[] = {'a', 0, 0, 0, 'b', 0};  // "a\0b" without a final NUL
  ASSERT_TRUE(key.SetValue("V", SZ, data));
  EXPECT_EQ(key.GetStringValue("V").value(), "a");
}

}  // namespace
}  // namespace platform::registry
