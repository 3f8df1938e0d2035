// Saving registry trees to files and restoring them, on a scratch machine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/logger/logger.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/registry.h"
#include "platform/win32_error.h"
#include "testing/hostile_json.h"
#include "testing/scratch_machine.h"
#include "update/windows/zarvoupdate/reg/tree.h"

namespace reg {
namespace {

namespace registry = platform::registry;
using registry::HKCU;
using registry::HKU;
using registry::Key;

// Sends registry trees through a file on a simulated machine and back, checking both the JSON in
// between and the values that return. Most tests build keys below HKCU, save or export them, and
// restore under another key, so old values cannot pass for restored ones. Others hand the restore
// a JSON text directly, which covers content an export does not produce. The round trip changes
// kinds: a DWORD returns as a QWORD and binary data as text, and the tests hold the code to
// exactly that.
class TreeTest : public ::testing::Test {
 protected:
  // Creates HKCU\<path> for writing values.
  static Key Create(std::string_view path) {
    auto key = Key::CreateKey(HKCU, path, registry::KEY_ALL_ACCESS);
    EXPECT_TRUE(key) << key.error().Message();
    return std::move(key->first);
  }
  // The fatal assertions of gtest need a function returning void. A failure is therefore only
  // recorded here, and an empty value goes back for the caller's comparison.
  static registry::Value ValueOf(std::string_view path, std::string_view name) {
    auto key = Key::OpenKey(HKCU, path, registry::KEY_READ);
    EXPECT_TRUE(key) << path;
    if (!key) return {};
    auto value = key->GetValue(name);
    EXPECT_TRUE(value) << path << " " << name;
    return value ? *value : registry::Value{};
  }
  // Gives the stored form of a REG_QWORD, lowest byte first: Qword(3) is 3 followed by seven
  // zeros.
  static std::vector<std::uint8_t> Qword(std::uint64_t v) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return bytes;
  }
  // Restores `json_text` below HKCU\<path>.
  [[nodiscard]] errors::Status Restore(std::string_view json_text, std::string_view path) const {
    // Replaces the file on each call, so a test may restore several texts in a row through the
    // same path.
    machine_.WriteFile(kFileWin, json_text);
    return RestoreRegistryTree(HKCU, path, file_);
  }

  // A path as the simulated machine sees it; machine_.Host turns it into the real one where a test
  // asks the host's file system.
  static constexpr std::string_view kFileWin = "C:\\Users\\alice\\saved.regdata";
  testing_support::ScratchMachine machine_;
  localpath::LPath file_ = localpath::NewFromAbsolute(kFileWin);
};

TEST_F(TreeTest, DwordAndEmptySubkeyAreSavedSortedAndRestoredAsQword) {
  {
    Key key = Create("Software\\Old\\Settings");
    ASSERT_TRUE(key.SetDWordValue("Count", 1));
    ASSERT_TRUE(Key::CreateKey(key, "Sub", registry::KEY_ALL_ACCESS));
  }
  ASSERT_TRUE(SaveRegistryTreeFor(HKCU, "Software\\Old\\Settings", file_));
  EXPECT_EQ(machine_.ReadFile(kFileWin), R"({"Count":1,"Sub":{}})");

  auto restored = RestoreRegistryTree(HKCU, "Software\\New\\Settings", file_);
  ASSERT_TRUE(restored) << restored.error().Message();
  auto count = ValueOf("Software\\New\\Settings", "Count");
  // A JSON number does not record its width, so the restore writes every number as REG_QWORD,
  // whatever it was saved from.
  EXPECT_EQ(count.type, registry::QWORD);
  EXPECT_EQ(count.data, Qword(1));
  auto sub = Key::OpenKey(HKCU, "Software\\New\\Settings\\Sub", registry::KEY_READ);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->ReadValueNames()->size(), 0u);
  EXPECT_EQ(sub->ReadSubKeyNames()->size(), 0u);
}

TEST_F(TreeTest, ExportMapsEveryValueKindAndSkipsTheUnknownOnes) {
  {
    Key key = Create("Software\\Old");
    ASSERT_TRUE(key.SetStringValue("", "default"));
    ASSERT_TRUE(key.SetExpandStringValue("Path", "%APPDATA%\\x"));
    // The largest value shows that numbers are exported as unsigned integers; read as signed it
    // would print as -1.
    ASSERT_TRUE(key.SetQWordValue("Big", UINT64_MAX));
    // These three types end in the default branch of ExportValue: a log line with the type number
    // and no member, while the export goes on.
    ASSERT_TRUE(key.SetValue("Nothing", registry::NONE, {}));
    ASSERT_TRUE(key.SetValue("Link", registry::LINK, std::vector<std::uint8_t>{1, 0}));
    ASSERT_TRUE(key.SetValue("Odd", 42, std::vector<std::uint8_t>{1}));
    // A value and a subkey may share a name in the registry, but a JSON object has one place for
    // it. ExportRegistryTree adds the subkeys after the values, so the subkey wins.
    ASSERT_TRUE(key.SetStringValue("Shadow", "value hidden by the subkey"));
    ASSERT_TRUE(Key::CreateKey(key, "Shadow\\Deeper", registry::KEY_ALL_ACCESS));
    // Members are sorted by byte, not by alphabet: "Z" (0x5A) comes before "b" (0x62).
    ASSERT_TRUE(key.SetStringValue("b", "lower"));
    ASSERT_TRUE(key.SetStringValue("Z", "upper"));
  }
  logger::Capture log;
  auto tree = ExportRegistryTree(HKCU, "Software\\Old");
  ASSERT_TRUE(tree) << tree.error().Message();
  EXPECT_EQ(tree->dump(),
            R"({"":"default","Big":18446744073709551615,"Path":"%APPDATA%\\x","Shadow":{"Deeper":{}},)"
            R"("Z":"upper","b":"lower"})");
  EXPECT_TRUE(log.Contains("Unknown name: \"Nothing\" val: 0"));
  EXPECT_TRUE(log.Contains("Unknown name: \"Link\" val: 6"));
  EXPECT_TRUE(log.Contains("Unknown name: \"Odd\" val: 42"));
}

TEST_F(TreeTest, ValueThatCannotBeHeldAnywhereBelowStopsTheSave) {
  struct Case {
    const char* name;
    std::uint32_t type;
  };
  for (const Case c : {Case{"multi-string", registry::MULTI_SZ},
                       Case{"resource requirements", registry::RESOURCE_REQUIREMENTS_LIST},
                       Case{"big-endian number", registry::DWORD_BIG_ENDIAN}}) {
    SCOPED_TRACE(c.name);
    {
      Key top = Create("Software\\Old");
      ASSERT_TRUE(top.SetStringValue("Fine", "text"));
      // The bad value lies two levels down, so its error has to travel up through the nested
      // ExportRegistryTree calls to reach the save.
      Key deep = Create("Software\\Old\\A\\B");
      ASSERT_TRUE(deep.SetValue("Bad", c.type, std::vector<std::uint8_t>{0, 0, 0, 1}));
    }
    auto saved = SaveRegistryTreeFor(HKCU, "Software\\Old", file_);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().Is(registry::kErrUnexpectedType)) << saved.error().Message();
    // The tree is exported completely before the file is opened for writing, so a failed export
    // cannot leave a partial file.
    EXPECT_FALSE(std::filesystem::exists(machine_.Host(kFileWin)));
    ASSERT_TRUE(registry::DeleteTree(HKCU, "Software\\Old"));
  }
}

TEST_F(TreeTest, MissingKeyGivesTheOpenErrorAndNoFile) {
  auto saved = SaveRegistryTreeFor(HKCU, "Software\\Nowhere", file_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Code(), platform::kErrorFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(kFileWin)));
}

TEST_F(TreeTest, BinaryBecomesTextAndOnlyTheSpecialNameComesBackBinary) {
  // 0x01 is valid UTF-8 by itself and 0xFF never is, so the second byte becomes the three bytes EF
  // BF BD. Two bytes go in and four come out.
  const std::vector<std::uint8_t> bytes = {0x01, 0xFF};
  {
    Key key = Create("Software\\Old");
    ASSERT_TRUE(key.SetBinaryValue("Blob", bytes));
    ASSERT_TRUE(key.SetBinaryValue(kBinaryMemberName, bytes));
  }
  ASSERT_TRUE(SaveRegistryTreeFor(HKCU, "Software\\Old", file_));
  auto saved = nlohmann::json::parse(machine_.ReadFile(kFileWin));
  EXPECT_EQ(saved["Blob"], "\x01\xEF\xBF\xBD");

  ASSERT_TRUE(RestoreRegistryTree(HKCU, "Software\\New", file_));
  auto blob = ValueOf("Software\\New", "Blob");
  EXPECT_EQ(blob.type, registry::SZ);
  EXPECT_EQ(Key::OpenKey(HKCU, "Software\\New", registry::KEY_READ)->GetStringValue("Blob").value(),
            "\x01\xEF\xBF\xBD");
  auto special = ValueOf("Software\\New", kBinaryMemberName);
  EXPECT_EQ(special.type, registry::BINARY);
  // The special name brings back the type but not the bytes: what is stored is the text's four
  // bytes, since the replacement cannot be undone.
  EXPECT_EQ(special.data, (std::vector<std::uint8_t>{0x01, 0xEF, 0xBF, 0xBD}));
}

TEST_F(TreeTest, InvalidUtf8IsReplacedBytewiseAndValidSequencesKept) {
  // A truncated three-byte sequence (two bytes), an overlong NUL, a surrogate,
  // then a valid euro sign.
  const std::vector<std::uint8_t> bytes = {0xE2, 0x82, 'A', 0xC0, 0x80, 0xED, 0xA0, 0x80, 0xE2, 0x82, 0xAC};
  ASSERT_TRUE(Create("Software\\Old").SetBinaryValue("Blob", bytes));
  auto tree = ExportRegistryTree(HKCU, "Software\\Old");
  ASSERT_TRUE(tree);
  const std::string r = "\xEF\xBF\xBD";
  // After a failure BytesAsText moves on by one byte only, so each bad byte gives its own mark:
  // two for E2 82, then "A", then five for C0 80 ED A0 80. The euro sign is decoded whole.
  EXPECT_EQ((*tree)["Blob"], r + r + "A" + r + r + r + r + r + "\xE2\x82\xAC");
}

TEST_F(TreeTest, UnsupportedMembersAreSkippedAndTheirSiblingsWritten) {
  logger::Capture log;
  auto restored = Restore(R"({"Flag":true,"Off":false,"Gone":null,"List":[1],"Name":"kept","Sub":{"N":3}})",
                          "Software\\New");
  ASSERT_TRUE(restored) << restored.error().Message();
  // The log uses the JSON library's type names, except that an array is called "list".
  EXPECT_TRUE(log.Contains("Unsupported type for key \"Flag\": boolean"));
  EXPECT_TRUE(log.Contains("Unsupported type for key \"Off\": boolean"));
  EXPECT_TRUE(log.Contains("Unsupported type for key \"Gone\": null"));
  EXPECT_TRUE(log.Contains("Unsupported type for key \"List\": list"));

  auto key = Key::OpenKey(HKCU, "Software\\New", registry::KEY_READ);
  ASSERT_TRUE(key);
  // Skipped members must not appear as empty values, and "Sub" is a key, so "Name" is the only
  // value left.
  EXPECT_EQ(key->ReadValueNames().value(), std::vector<std::string>{"Name"});
  EXPECT_EQ(key->GetStringValue("Name").value(), "kept");
  EXPECT_EQ(ValueOf("Software\\New\\Sub", "N").data, Qword(3));
}

TEST_F(TreeTest, EmptyObjectRestoresAsAnEmptyKey) {
  // WriteRegistryBranch creates the key before it looks at the members, so an object without any
  // still leaves a key, along with the missing parent on the way.
  ASSERT_TRUE(Restore("{}", "Software\\New\\Empty"));
  auto key = Key::OpenKey(HKCU, "Software\\New\\Empty", registry::KEY_READ);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->ReadValueNames()->empty());
  EXPECT_TRUE(key->ReadSubKeyNames()->empty());
}

TEST_F(TreeTest, NumbersAreReadAsDoublesAndTruncated) {
  struct Case {
    const char* json;
    std::uint64_t expected;
  };
  // Each number passes through a double. "-0.5" truncates to negative zero, which still counts as
  // not below 0. 2^64 - 1 has no double of its own and rounds up to 2^64, which ToQword maps to
  // UINT64_MAX, so the largest exported value survives the trip.
  const Case cases[] = {
      {"4294967296", 4294967296ull},
      {"2.9", 2},
      {"-0.5", 0},
      {"9007199254740993", 9007199254740992ull},         // 2^53 + 1 rounds to 2^53
      {"9223372036854775808", 9223372036854775808ull},   // 2^63
      {"18446744073709549568", 18446744073709549568ull}, // largest double below 2^64
      {"18446744073709551615", UINT64_MAX},              // rounds to 2^64
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Doubled braces stand for single ones in a format string, so "2.9" gives {"N":2.9}.
    auto restored = Restore(fmt::format(R"({{"N":{}}})", c.json), "Software\\New");
    ASSERT_TRUE(restored) << restored.error().Message();
    auto value = ValueOf("Software\\New", "N");
    EXPECT_EQ(value.type, registry::QWORD);
    EXPECT_EQ(value.data, Qword(c.expected));
  }
  // -1 lies below the range after truncation and 1e30 above 2^64; neither is clamped to the
  // nearest value that fits.
  for (const char* out_of_range : {"-1", "1e30"}) {
    SCOPED_TRACE(out_of_range);
    auto restored = Restore(fmt::format(R"({{"N":{}}})", out_of_range), "Software\\Range");
    ASSERT_FALSE(restored);
    EXPECT_NE(restored.error().Message().find("out of range"), std::string::npos);
  }
}

TEST_F(TreeTest, UnreadableFilesAreErrors) {
  auto missing = RestoreRegistryTree(HKCU, "Software\\New", file_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), platform::kErrorFileNotFound);
  // The first three texts fail in the parser. The last two are valid JSON, but RestoreText accepts
  // nothing except an object at the top.
  for (const char* text : {"", "{", R"({"a":1} x)", "[1]", "\"text\""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Restore(text, "Software\\New"));
  }
  // Parsing and the check for an object both come before CreatePath, so none of these texts may
  // leave even an empty key.
  EXPECT_FALSE(Key::OpenKey(HKCU, "Software\\New", registry::KEY_READ));
}

TEST_F(TreeTest, HostileFilesAreParseErrorsAndWriteNothing) {
  // Each value is put in a nested object behind a harmless "Name". A restore that wrote while it
  // was still parsing would leave that name in the registry.
  for (const auto& c : testing_support::HostileDocuments(
           [](std::string_view value) { return R"({"Name":"kept","Sub":{"N":)" + std::string(value) + "}}"; })) {
    SCOPED_TRACE(c.name);
    auto restored = Restore(c.text, "Software\\New");
    ASSERT_FALSE(restored);
    EXPECT_NE(restored.error().Message().find(c.error), std::string::npos) << restored.error().Message();
    EXPECT_FALSE(Key::OpenKey(HKCU, "Software\\New", registry::KEY_READ));
  }
}

TEST_F(TreeTest, KeyThatCannotBeCreatedIsReportedWithItsQuotedPath) {
  // The console user's process is not elevated: it may not write the machine hive.
  machine_.WriteFile(kFileWin, R"({"A":"x"})");
  // The quotation mark in the path shows the escaping. The message names the whole path requested,
  // even though CreatePath makes the keys one component at a time.
  auto restored = RestoreRegistryTree(registry::HKLM, "SOFTWARE\\Old\"Client", file_);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().Code(), platform::kErrorAccessDenied);
  EXPECT_EQ(restored.error().Message().rfind(R"(failed to create key "SOFTWARE\\Old\"Client": )", 0), 0u)
      << restored.error().Message();
}

TEST_F(TreeTest, SystemCarriesAUsersTreeAcrossTheHive) {
  auto info = platform::machine::Load(machine_.Root());
  ASSERT_TRUE(info);
  const std::string alice = info->FindAccountByName("alice")->sid;
  {
    Key key = Create("Software\\Old\\Client\\Prefs");
    ASSERT_TRUE(key.SetStringValue("Theme", "dark"));
    ASSERT_TRUE(key.SetDWordValue("Width", 640));
  }
  // alice made the keys through her own HKCU; SYSTEM has to reach the same hive through HKU and
  // her SID.
  machine_.RunAs(platform::machine::kSystemSid, false);
  const std::string path = alice + "\\Software\\Old\\Client";
  ASSERT_TRUE(SaveRegistryTreeFor(HKU, path, file_));
  // With the original removed, whatever is found below can only have come from the file.
  ASSERT_TRUE(registry::DeleteTree(HKU, path));
  auto restored = RestoreRegistryTree(HKU, path, file_);
  ASSERT_TRUE(restored) << restored.error().Message();

  auto prefs = Key::OpenKey(HKU, path + "\\Prefs", registry::KEY_READ);
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->GetStringValue("Theme").value(), "dark");
  // Width was saved from a DWORD and is now a QWORD; GetIntegerValue reads either, so a reader
  // using it does not notice the change.
  EXPECT_EQ(prefs->GetIntegerValue("Width").value(), 640u);
}

}  // namespace
}  // namespace reg
