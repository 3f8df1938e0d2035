// The content of the assets: the text lists and pages as written, and the
// generated keys and certificates in the listed form (their values differ in
// every build).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pkg/sslhandle/sslhandle.h"
#include "assets/assets_test_util.h"

namespace assets {
namespace {

using namespace std::chrono;
using testing::Load;

using sslhandle::Bignum;
using sslhandle::Bio;
using sslhandle::Cert;
using sslhandle::Crl;
using sslhandle::Deleter;
using sslhandle::Key;
using sslhandle::Request;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;

Bio ReadBio(const std::string& text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::int64_t Seconds(sys_seconds time) { return time.time_since_epoch().count(); }
constexpr sys_seconds At(year_month_day day, hours h, minutes m, seconds s) { return sys_days(day) + h + m + s; }

bool SameTime(const ASN1_TIME* time, sys_seconds expected) {
  return ASN1_TIME_cmp_time_t(time, static_cast<time_t>(Seconds(expected))) == 0;
}

std::string CommonName(const X509_NAME* name) {
  char text[256] = {};
  X509_NAME_get_text_by_NID(const_cast<X509_NAME*>(name), NID_commonName, text, sizeof text);
  return text;
}

std::vector<std::string> DnsNames(GENERAL_NAMES* names) {
  std::vector<std::string> dns;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                       static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
    }
  }
  return dns;
}

bool Critical(X509* cert, int nid) {
  const int index = X509_get_ext_by_NID(cert, nid, -1);
  return index >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, index)) == 1;
}

std::string GroupName(EVP_PKEY* key) {
  char name[64] = {};
  std::size_t length = 0;
  EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &length);
  return name;
}

Cert ReadCertificate(const std::string& path) {
  const asset loaded = Load(path);
  EXPECT_EQ(FirstLine(loaded.bytes), "-----BEGIN CERTIFICATE-----") << path;
  Bio in = ReadBio(loaded.bytes);
  return Cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
}

// The private key at `path`: PEM PKCS#8 of an EC P-256 key.
Key ReadEcKey(const std::string& path) {
  const asset loaded = Load(path);
  EXPECT_EQ(FirstLine(loaded.bytes), "-----BEGIN PRIVATE KEY-----") << path;
  Bio in = ReadBio(loaded.bytes);
  Key key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  EXPECT_TRUE(key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC) << path;
  if (key) {
    EXPECT_EQ(GroupName(key.get()), "prime256v1") << path;
  }
  return key;
}

// What every self-signed certificate of the table shares.
void ExpectSelfSignedEcCertificate(X509* cert, EVP_PKEY* key, const std::string& common_name) {
  ASSERT_NE(cert, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_check_private_key(cert, key), 1);
  EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_verify(cert, key), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  EXPECT_EQ(CommonName(X509_get_subject_name(cert)), common_name);
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
}

TEST(TextAssets, FreebsdAndLinuxListsAreIdentical) {
  EXPECT_EQ(Load("data/alwaysignore_freebsd").bytes, Load("data/alwaysignore_linux").bytes);
}

TEST(TextAssets, FixedListsNameTheirSystemsFolders) {
  struct Case {
    const char* path;
    std::vector<std::string> lines;
  } cases[] = {
      {"data/alwaysignore_freebsd", {"/proc", "/sys", "/boot", "/tmp", "/dev", "/run"}},
      {"data/alwaysignore_windows",
       {"Thumbs.db", "%LOCALAPPDATA%", "%APPDATA%", "%TEMP%", "%TMP%", "%ALLUSERSPROFILE%"}},
      {"data/alwaysignore_darwin", {".DS_Store", ".Spotlight-V100", ".Trashes", ".VolumeIcon.icns", ".AppleDB"}},
      {"data/ignore", {"**/._*", ".DS_Store", ".AppleDouble", ".apdisk", "Network Trash Folder"}},
  };
  for (const auto& c : cases) {
    const std::string text = Load(c.path).bytes;
    std::set<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      const auto end = text.find('\n', start);
      lines.insert(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    for (const auto& line : c.lines) EXPECT_TRUE(lines.contains(line)) << c.path << " lacks " << line;
  }
}

TEST(TextAssets, LoginPagesHoldTheirPlaceholders) {
  const std::string loggedin = Load("data/loggedin.html").bytes;
  for (const char* part : {"<title>{{.Brand}}", "{{.Email}}", "href=\"zarvo://loggedin\"", "prefers-color-scheme: dark",
                           "https://fonts.googleapis.com/"}) {
    EXPECT_NE(loggedin.find(part), std::string::npos) << part;
  }
  EXPECT_NE(Load("data/loginerror.html").bytes.find("{{.Error}}"), std::string::npos);
}

TEST(TextAssets, ScreenshotTablesListTheirLanguagesInOrder) {
  const std::vector<std::string> codes = {"ar", "ca",  "cs",  "da",    "el", "es_419", "fi", "he",    "hi",
                                          "hr", "hu",  "id",  "ko",    "ms", "no",     "no2", "pl",   "pt",
                                          "pt_PT", "ro", "ru", "sk",   "sv", "th",     "tr", "uk",    "vi",
                                          "zh_CN", "zh_TW"};
  std::vector<std::string> before_mojave = {"Dutch", "English", "English", "French", "German", "Italian", "Japanese",
                                            "Spanish"};
  before_mojave.insert(before_mojave.end(), codes.begin(), codes.end());
  std::vector<std::string> mojave = {"Dutch", "English", "French", "German", "Italian", "Japanese", "Spanish"};
  for (const auto& code : codes) {
    if (code != "no2") mojave.push_back(code);
  }
  mojave.insert(mojave.end(), {"en_AU", "en_GB", "fr_CA", "zh_HK"});
  ASSERT_EQ(before_mojave.size(), 37u);
  ASSERT_EQ(mojave.size(), 39u);

  struct Case {
    const char* path;
    std::vector<std::string> languages;
    bool formats;
  } cases[] = {{"data/osx_screenshot_names", before_mojave, true},
               {"data/osx_screenshot_names_mojave", mojave, false}};
  const std::regex three_placeholders("^%@[^%]*%@[^%]*%@[^%]*$");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto table = nlohmann::json::parse(Load(c.path).bytes);
    ASSERT_EQ(table.size(), 1u);
    std::vector<std::string> languages;
    for (const auto& entry : table.at("Parsers")) {
      languages.push_back(entry.at("Language"));
      EXPECT_FALSE(entry.at("ScreenShotName").get<std::string>().empty());
      EXPECT_TRUE(std::regex_match(entry.at("DateFormat").get<std::string>(), std::regex("^[dMy]+[-.]?[dMy]+[-.]?[dMy]+$")));
      const std::string format = entry.at("ScreenShotFormat");
      if (c.formats) {
        EXPECT_TRUE(std::regex_match(format, three_placeholders)) << format;
      } else {
        EXPECT_EQ(format, "");
      }
    }
    EXPECT_EQ(languages, c.languages);
  }
}

TEST(GeneratedAssets, KeyIsRsa4096InPkcs1PemAndKeyPubIsItsOpenSshLine) {
  const std::string pem = Load("data/key").bytes;
  EXPECT_EQ(FirstLine(pem), "-----BEGIN RSA PRIVATE KEY-----");
  Bio in = ReadBio(pem);
  Key key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 4096);

  const std::string line = Load("data/key.pub").bytes;
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(line, parts, std::regex("^ssh-rsa ([A-Za-z0-9+/]+=*) (\\S+)\n$"))) << line;
  const std::string encoded = parts[1];
  std::string blob(encoded.size(), '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                                      reinterpret_cast<const unsigned char*>(encoded.data()),
                                      static_cast<int>(encoded.size()));
  ASSERT_GT(decoded, 0);
  blob.resize(static_cast<std::size_t>(decoded) - (encoded.ends_with("==") ? 2 : encoded.ends_with("=") ? 1 : 0));
  // string "ssh-rsa", mpint e, mpint n: each with a 4-byte big-endian length.
  std::vector<std::string> fields;
  for (std::size_t at = 0; at + 4 <= blob.size();) {
    const std::size_t length = (static_cast<std::size_t>(static_cast<unsigned char>(blob[at])) << 24) |
                               (static_cast<std::size_t>(static_cast<unsigned char>(blob[at + 1])) << 16) |
                               (static_cast<std::size_t>(static_cast<unsigned char>(blob[at + 2])) << 8) |
                               static_cast<unsigned char>(blob[at + 3]);
    fields.push_back(blob.substr(at + 4, length));
    at += 4 + length;
  }
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0], "ssh-rsa");
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  Bignum modulus(n);
  Bignum exponent(e);
  const auto as_bignum = [](const std::string& bytes) {
    return Bignum(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                            nullptr));
  };
  EXPECT_EQ(BN_cmp(as_bignum(fields[1]).get(), exponent.get()), 0);
  EXPECT_EQ(BN_cmp(as_bignum(fields[2]).get(), modulus.get()), 0);
  EXPECT_EQ(fields[2][0], '\0') << "the modulus's top bit is set, so its mpint has a leading zero";
}

TEST(GeneratedAssets, KeyTextAndRandomBlockHaveTheirForm) {
  const std::string ckey = Load("data/ckey").bytes;
  EXPECT_TRUE(std::regex_match(ckey, std::regex("^[0-9a-z]*-[0-9a-z]*$"))) << ckey;
  EXPECT_EQ(ckey.size(), 31u);
  const std::string block = Load("data/pk.wat").bytes;
  EXPECT_EQ(block.size(), 512u);
  EXPECT_GT(std::set<char>(block.begin(), block.end()).size(), 150u) << "512 random bytes take most byte values";
}

TEST(GeneratedAssets, ZarvocloudCertificateIsAHundredYearEcClientAndServerCertificate) {
  Cert cert = ReadCertificate("data/sec/zarvocloud.crt");
  Key key = ReadEcKey("data/sec/zarvocloud.key");
  ExpectSelfSignedEcCertificate(cert.get(), key.get(), "zarvocloud");
  ASSERT_TRUE(cert);
  EXPECT_TRUE(SameTime(X509_get0_notBefore(cert.get()), At(2023y / 9 / 7, 9h, 5min, 18s)));
  EXPECT_TRUE(SameTime(X509_get0_notAfter(cert.get()), At(2123y / 9 / 7, 9h, 5min, 18s)));
  EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_TRUE(Critical(cert.get(), NID_key_usage));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<std::uint32_t>(XKU_SSL_CLIENT | XKU_SSL_SERVER));
  EXPECT_EQ(X509_check_ca(cert.get()), 0);
  EXPECT_EQ(Load("data/sec/certificates_expires").bytes, "2123-09-07T11:05:18+02:00");
}

TEST(GeneratedAssets, ZarvodCertificateIsACertificateAuthorityForTheDnsNameZarvod) {
  Cert cert = ReadCertificate("data/sec/zarvod.crt");
  Key key = ReadEcKey("data/sec/zarvod.key");
  ExpectSelfSignedEcCertificate(cert.get(), key.get(), "zarvod");
  ASSERT_TRUE(cert);
  EXPECT_TRUE(SameTime(X509_get0_notBefore(cert.get()), At(2023y / 9 / 7, 9h, 4min, 18s)));
  EXPECT_TRUE(SameTime(X509_get0_notAfter(cert.get()), At(2028y / 9 / 5, 9h, 5min, 18s)));
  EXPECT_EQ(X509_check_ca(cert.get()), 1);
  EXPECT_TRUE(Critical(cert.get(), NID_basic_constraints));
  EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN));
  EXPECT_TRUE(Critical(cert.get(), NID_key_usage));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<std::uint32_t>(XKU_SSL_SERVER));
  Names names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  EXPECT_EQ(DnsNames(names.get()), std::vector<std::string>{"zarvod"});
}

TEST(GeneratedAssets, CertificatesDoNotBelongToEachOthersKeys) {
  Cert zarvocloud = ReadCertificate("data/sec/zarvocloud.crt");
  Key zarvod_key = ReadEcKey("data/sec/zarvod.key");
  ASSERT_TRUE(zarvocloud && zarvod_key);
  EXPECT_EQ(X509_check_private_key(zarvocloud.get(), zarvod_key.get()), 0);
}

TEST(GeneratedAssets, RevocationListIsEmptyWithItsDatesAndSha256RsaSignature) {
  const std::string pem = Load("data/sec/zarvocloud.crl").bytes;
  EXPECT_EQ(FirstLine(pem), "-----BEGIN X509 CRL-----");
  Bio in = ReadBio(pem);
  Crl crl(PEM_read_bio_X509_CRL(in.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(crl);
  EXPECT_EQ(CommonName(X509_CRL_get_issuer(crl.get())), "zarvocloud");
  EXPECT_TRUE(SameTime(X509_CRL_get0_lastUpdate(crl.get()), At(2020y / 9 / 28, 8h, 42min, 42s)));
  EXPECT_TRUE(SameTime(X509_CRL_get0_nextUpdate(crl.get()), At(2022y / 3 / 28, 8h, 42min, 32s)));
  const STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl.get());
  EXPECT_EQ(revoked == nullptr ? 0 : sk_X509_REVOKED_num(revoked), 0);
  EXPECT_EQ(X509_CRL_get_signature_nid(crl.get()), NID_sha256WithRSAEncryption);
  // Signed by a key of its own, not one of the table's.
  Key zarvocloud_key = ReadEcKey("data/sec/zarvocloud.key");
  EXPECT_NE(X509_CRL_verify(crl.get(), zarvocloud_key.get()), 1);
}

TEST(GeneratedAssets, RequestIsForZarvodWithA2048BitRsaKey) {
  const std::string pem = Load("data/sec/zarvod.csr").bytes;
  EXPECT_EQ(FirstLine(pem), "-----BEGIN CERTIFICATE REQUEST-----");
  Bio in = ReadBio(pem);
  Request request(PEM_read_bio_X509_REQ(in.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(request);
  EXPECT_EQ(CommonName(X509_REQ_get_subject_name(request.get())), "zarvod");
  EVP_PKEY* key = X509_REQ_get0_pubkey(request.get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  EXPECT_EQ(X509_REQ_verify(request.get(), key), 1);
  EXPECT_EQ(X509_REQ_get_signature_nid(request.get()), NID_sha256WithRSAEncryption);
  STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request.get());
  Names names(static_cast<GENERAL_NAMES*>(X509V3_get_d2i(extensions, NID_subject_alt_name, nullptr, nullptr)));
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  EXPECT_EQ(DnsNames(names.get()), std::vector<std::string>{"zarvod"});
}

}  // namespace
}  // namespace assets
