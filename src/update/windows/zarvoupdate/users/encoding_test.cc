// The -usr text form and the JSON form, without a machine.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tavrilon/core/base64.h"
#include "testing/hostile_json.h"
#include "update/windows/zarvoupdate/users/json.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace users {
namespace {

using localpath::LPath;

// The fields pass every check in Decode, so a test can take this record and spoil one field. The
// folders already use '/', so writing and reading leave them unchanged and the round trip can
// compare for equality.
WindowsUser Alice() {
  // "?>" and "~" make the standard alphabet's '+' and '/' appear, so the
  // url-safe replacements are exercised.
  return WindowsUser{"alice?>~", "DESKTOP-SIM", "S-1-5-21-100-200-300-1001",
                     LPath::FromRaw("C:/Users/alice/AppData/Roaming"),
                     LPath::FromRaw("C:/Users/alice/AppData/Roaming/Zarvo/ServiceDiscovery")};
}

// Base64url with padding of any text, for building hostile -usr values.
std::string Url(std::string_view json) {
  std::string text = tavrilon::core::EncodeBase64(json);
  // Decode refuses '+' and '/' before it decodes anything. Without this swap a case could fail on
  // the alphabet instead of on the JSON it is meant to probe.
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

TEST(EncodingTest, EncodeDecodeRoundTripsInThePaddedUrlAlphabet) {
  const WindowsUser alice = Alice();
  const std::string text = alice.Encode();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
            std::string::npos);
  // In the JSON text the '?' of the name is byte 14 counted from 0, the last of its group of
  // three. Its low six bits are 63, which the url alphabet writes as '_'.
  EXPECT_NE(text.find_first_of("-_"), std::string::npos) << "the sample should need the url-safe characters";
  // There is no padding when the JSON's length is a multiple of three. If there is some, only '='
  // may follow the first one.
  auto fill = text.find('=');
  EXPECT_TRUE(fill == std::string::npos || text.find_first_not_of('=', fill) == std::string::npos);

  auto back = Decode(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, alice);
}

TEST(EncodingTest, JsonFormIsCompactWithTheKeysInOrder) {
  auto json = ToJSON(Alice());
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"Name":"alice?>~","Domain":"DESKTOP-SIM","SID":"S-1-5-21-100-200-300-1001",)"
            R"("Appdata":"C:/Users/alice/AppData/Roaming",)"
            R"("ServiceDiscovery":"C:/Users/alice/AppData/Roaming/Zarvo/ServiceDiscovery"})");
  // Empty fields are written too.
  EXPECT_EQ(ToJSON(WindowsUser{}).value_or(""),
            R"({"Name":"","Domain":"","SID":"","Appdata":"","ServiceDiscovery":""})");
  // The same form when embedded in a larger document.
  nlohmann::ordered_json doc;
  doc["User"] = Alice();
  // ToJSON and the assignment both go through to_json. The texts match because ordered_json keeps
  // the order of insertion; plain nlohmann::json would sort "Appdata" to the front.
  EXPECT_EQ(doc["User"].dump(), *json);
}

TEST(EncodingTest, RecordThatIsNotUtf8EncodesToEmptyText) {
  WindowsUser broken = Alice();
  // 0xFF cannot occur in UTF-8, so dump() throws inside ToJSON. ToJSON turns that into an error,
  // and Encode, which has no error to return, gives empty text.
  broken.name = "\xff\xfe";
  EXPECT_EQ(broken.Encode(), "");
  EXPECT_FALSE(ToJSON(broken));
}

TEST(EncodingTest, DecodeAcceptsWhatTheFormAllows) {
  // In the raw string each pair of backslashes is the JSON escape for one, so the reader sees
  // C:\Users\bob\... and has to turn every '\' into '/'.
  const std::string folders =
      R"("Appdata":"C:\\Users\\bob\\AppData\\Roaming","ServiceDiscovery":"C:\\Users\\bob\\AppData\\Roaming\\Z\\ServiceDiscovery")";
  struct Case {
    const char* name;
    std::string json;
    std::string domain;
  };
  const Case cases[] = {
      {"backslashes read back as '/'", R"({"Name":"bob","Domain":"PC","SID":"S-1-5-21-1-2-3-1002",)" + folders + "}",
       "PC"},
      {"empty Domain", R"({"Name":"bob","Domain":"","SID":"S-1-5-21-1-2-3-1002",)" + folders + "}", ""},
      {"missing Domain", R"({"Name":"bob","SID":"S-1-5-21-1-2-3-1002",)" + folders + "}", ""},
      {"null Domain", R"({"Name":"bob","Domain":null,"SID":"S-1-5-21-1-2-3-1002",)" + folders + "}", ""},
      {"unknown key dropped", R"({"Name":"bob","Extra":[1,2],"Domain":"PC","SID":"S-1-5-21-1-2-3-1002",)" + folders + "}",
       "PC"},
  };
  for (const auto& c : cases) {
    auto user = Decode(Url(c.json));
    ASSERT_TRUE(user) << c.name << ": " << user.error().Message();
    EXPECT_EQ(user->name, "bob") << c.name;
    EXPECT_EQ(user->domain, c.domain) << c.name;
    EXPECT_EQ(user->appdata.Raw(), "C:/Users/bob/AppData/Roaming") << c.name;
    EXPECT_EQ(user->service_discovery.Raw(), "C:/Users/bob/AppData/Roaming/Z/ServiceDiscovery") << c.name;
    // A WindowsUser has no field to carry an unknown key, so writing the decoded record again must
    // not bring it back.
    EXPECT_EQ(ToJSON(*user)->find("Extra"), std::string::npos) << c.name;
  }
}

TEST(EncodingTest, DecodeRejectsBrokenTextAndInvalidRecords) {
  const std::string good = Alice().Encode();
  // This sample holds '-' or '_', as the round-trip test checks. Without one of them the swap
  // would change nothing and the text would still decode.
  std::string standard = good;
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  std::string unpadded = Url(R"({"Name":"bob","SID":"S-1-5-18","Appdata":"C:/a","ServiceDiscovery":"C:/a/s"})");
  ASSERT_EQ(unpadded.back(), '=') << "the sample needs padding to cut";
  // The JSON is 76 bytes long, 25 groups of three and one byte over, so the text ends in "==".
  // Erasing from the first '=' to the end removes both.
  unpadded.erase(unpadded.find('='));

  // Builds a -usr text in which a case can spoil a single field. dump() does the JSON escaping, so
  // a SID with backslashes reaches the SID check exactly as given.
  auto record = [](std::string_view name, std::string_view sid, std::string_view appdata, std::string_view sd) {
    nlohmann::ordered_json j{{"Name", name}, {"Domain", "PC"}, {"SID", sid}, {"Appdata", appdata},
                             {"ServiceDiscovery", sd}};
    return Url(j.dump());
  };
  const std::string sid = "S-1-5-21-1-2-3-1002";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // expected start of the message
  };
  // Decode works in stages: alphabet and padding, JSON syntax, field types, blank name or empty
  // folders, and the SID last. A case must be sound in all earlier stages to reach the error it
  // expects.
  const Case cases[] = {
      {"standard alphabet", standard, "illegal base64 data at input byte "},
      {"padding cut off", unpadded, "illegal base64 data at input byte "},
      {"not JSON", Url("not json"), "[json.exception.parse_error"},
      {"not an object", Url(R"(["bob"])"), "[json.exception.type_error"},
      {"Name not a string", Url(R"({"Name":5})"), "[json.exception.type_error"},
      {"blank Name", record("   ", sid, "C:/a", "C:/a/s"), "decoded WindowsUser has invalid fields"},
      {"empty Appdata", record("bob", sid, "", "C:/a/s"), "decoded WindowsUser has invalid fields"},
      {"empty ServiceDiscovery", record("bob", sid, "C:/a", ""), "decoded WindowsUser has invalid fields"},
      {"empty SID", record("bob", "", "C:/a", "C:/a/s"),
       R"(decoded WindowsUser has invalid fields: invalid SID "")"},
      {"SID climbing out of a folder", record("bob", "S-1-5-18\\..\\..\\x", "C:/a", "C:/a/s"),
       R"(decoded WindowsUser has invalid fields: invalid SID "S-1-5-18\\..\\..\\x")"},
      {"SID with a slash", record("bob", "S-1-5-18/x", "C:/a", "C:/a/s"),
       "decoded WindowsUser has invalid fields: invalid SID"},
  };
  for (const auto& c : cases) {
    auto user = Decode(c.text);
    ASSERT_FALSE(user) << c.name;
    // Only the start is compared, because the byte position or the JSON library's own detail may
    // follow it.
    EXPECT_TRUE(user.error().Message().starts_with(c.error)) << c.name << ": " << user.error().Message();
  }
}

TEST(EncodingTest, NameOfUnicodeWhiteSpaceOnlyIsBlank) {
  // Apart from the name the record is valid, and Decode does not check the missing Domain, so a
  // refusal can only come from the name.
  auto record = [](std::string_view name) {
    nlohmann::ordered_json j{{"Name", name}, {"SID", "S-1-5-21-1-2-3-1002"}, {"Appdata", "C:/a"},
                             {"ServiceDiscovery", "C:/a/s"}};
    return Url(j.dump());
  };
  // IsSpace goes by the Unicode separator categories plus a few controls. U+200B is a format
  // character (Cf) and no separator, so a name made of it alone is accepted.
  const struct {
    const char* name;
    std::string text;
    bool blank;
  } cases[] = {
      {"ideographic spaces", "\u3000\u3000", true},
      {"no-break spaces", "\u00a0\u00a0\u00a0", true},
      {"ASCII and Unicode white space mixed", " \t\u2028\u0085\u2003\u202f\r\n", true},
      {"empty", "", true},
      {"a name inside Unicode blanks", "\u3000\u00c4PP\u00a0", false},
      {"a zero-width space is no white space", "\u200b", false},
  };
  for (const auto& c : cases) {
    auto user = Decode(record(c.text));
    ASSERT_EQ(!user, c.blank) << c.name;
    if (c.blank) {
      // The whole message is compared: a bad SID gives the same start followed by ": invalid SID",
      // so equality shows that the SID was not the cause.
      EXPECT_EQ(user.error().Message(), "decoded WindowsUser has invalid fields") << c.name;
    } else {
      // The blank check only judges the name and trims nothing, so blanks around a real name stay
      // in the record.
      EXPECT_EQ(user->name, c.text) << c.name;
    }
  }
}

TEST(EncodingTest, HostileJsonIsADecodeErrorNotACrash) {
  // The function passed in puts a value under a key the reader ignores, in a record that is
  // otherwise valid. A refusal then comes from parsing the text and not from a check on a field.
  for (const auto& c : testing_support::HostileDocuments([](std::string_view value) {
         return R"({"Name":"bob","SID":"S-1-5-21-1-2-3-1002","Appdata":"C:/a","ServiceDiscovery":"C:/a/s","Extra":)" +
                std::string(value) + "}";
       })) {
    SCOPED_TRACE(c.name);
    auto decoded = Decode(Url(c.text));
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().Message().find(c.error), std::string::npos) << decoded.error().Message();
    auto read = FromJSON(c.text);
    ASSERT_FALSE(read);
    // Decode hands on FromJSON's error unchanged, so the same text must give the same message with
    // and without the base64 step.
    EXPECT_EQ(read.error().Message(), decoded.error().Message());
  }
}

TEST(UsersTest, SIDIsSystemOnlyForTheThreeServiceAccounts) {
  for (const char* sid : {"S-1-5-18", "S-1-5-19", "S-1-5-20"}) EXPECT_TRUE(SIDIsSystem(sid)) << sid;
  // The match is on the exact text, so a lower-case 's' or a trailing blank fails. The built-in
  // Administrator account (ending in 500) and the Administrators group (S-1-5-32-544) have wide
  // rights but are not service accounts.
  for (const char* sid : {"s-1-5-18", "S-1-5-18 ", "S-1-5-21-1-2-3-500", "S-1-5-32-544", ""}) {
    EXPECT_FALSE(SIDIsSystem(sid)) << sid;
  }
}

TEST(UsersTest, FullUsernameIsDomainBackslashName) {
  EXPECT_EQ(Alice().FullUsername(), "DESKTOP-SIM\\alice?>~");
  const WindowsUser system{.name = "SYSTEM", .domain = "NT AUTHORITY"};
  EXPECT_EQ(system.FullUsername(), "NT AUTHORITY\\SYSTEM");
}

}  // namespace
}  // namespace users
