// The RSA key pair, the key text and the random block.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include "pkg/sslhandle/sslhandle.h"
#include "asset-gen/secrets.h"

namespace assetgen {

using sslhandle::Bignum;
using sslhandle::Bio;
using sslhandle::BioText;
using sslhandle::Key;
using sslhandle::NewMemoryBio;
using sslhandle::TlsError;

namespace {

constexpr std::string_view kSshComment = "zarvo@client.zarvocloud.example";

// Big-endian, as SSH wants it: 7 becomes 00 00 00 07.
void AppendUint32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// An SSH string is its length in four bytes and then the raw bytes, with no terminator: "ssh-rsa"
// takes 4 + 7 = 11 bytes.
void AppendString(std::string& out, std::string_view text) {
  AppendUint32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// An SSH mpint: big-endian, a leading zero byte when the top bit is set.
void AppendMpint(std::string& out, const BIGNUM* number) {
  // Zero has no bytes, so it becomes an empty string with length 0, which is the SSH form of zero.
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
  BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
  // Without the extra byte a reader would take the number as negative. The exponent 65537 is 01 00
  // 01 and stays at 3 bytes; a 4096-bit modulus has its top bit set and grows from 512 to 513.
  if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80) != 0) bytes.insert(bytes.begin(), '\0');
  AppendString(out, bytes);
}

// Each started group of 3 bytes gives 4 characters, and EVP_EncodeBlock adds a terminating zero.
// For 4 bytes the buffer is 4 * 2 + 1 = 9 long, the call returns 8, and the resize drops the zero.
errors::Result<std::string> Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  if (n < 0) return errors::Fail(TlsError("base64"));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

errors::Result<std::string> RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return errors::Fail(TlsError("random bytes"));
  }
  return bytes;
}

// 15 and 15 characters of [0-9a-z] around one hyphen.
errors::Result<std::string> KeyText() {
  constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text;
  // Skipped bytes may leave the text short after one block, so blocks are drawn until all 31
  // characters are there.
  while (text.size() < 31) {
    ZARVO_ASSIGN_OR_RETURN(auto bytes, RandomBytes(64));
    for (char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 252 || text.size() == 31) continue;  // 252 = 7 * 36: no bias
      // The hyphen goes in just before the 16th random character, which gives 15 + 1 + 15 = 31.
      if (text.size() == 15) text.push_back('-');
      text.push_back(kAlphabet[byte % kAlphabet.size()]);
    }
  }
  return text;
}

}  // namespace

errors::Result<std::string> SshPublicKeyLine(const std::string& private_key_pem, const std::string& comment) {
  // The BIO reads the string's memory without copying it, so the PEM text must outlive it.
  Bio in(BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())));
  Key key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  // A PEM key of another type, such as EC, parses but is refused here.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return errors::Fail(TlsError("read RSA key"));
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  const bool ok = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e) == 1;
  // Both numbers get an owner before `ok` is tested, so a modulus already fetched is freed when
  // the exponent fails.
  Bignum modulus(n);
  Bignum exponent(e);
  if (!ok) return errors::Fail(TlsError("RSA key parameters"));
  std::string blob;
  AppendString(blob, "ssh-rsa");
  // The SSH format puts the exponent before the modulus, the reverse of PKCS#1.
  AppendMpint(blob, exponent.get());
  AppendMpint(blob, modulus.get());
  ZARVO_ASSIGN_OR_RETURN(auto encoded, Base64(blob));
  return "ssh-rsa " + encoded + " " + comment + "\n";
}

errors::Result<std::vector<GeneratedFile>> MakeKeys() {
  Key key(EVP_RSA_gen(4096));
  if (!key) return errors::Fail(TlsError("generate RSA 4096 key"));
  Bio out = NewMemoryBio();
  if (PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return errors::Fail(TlsError("write RSA key"));
  }
  std::string pem = BioText(out.get());
  // The public line is derived from the PEM text just written, so the two files belong together.
  // This must happen before `pem` is moved into the result.
  ZARVO_ASSIGN_OR_RETURN(auto public_line, SshPublicKeyLine(pem, std::string(kSshComment)));
  ZARVO_ASSIGN_OR_RETURN(auto key_text, KeyText());
  ZARVO_ASSIGN_OR_RETURN(auto block, RandomBytes(512));
  return std::vector<GeneratedFile>{
      {"data/key", std::move(pem)},
      {"data/key.pub", std::move(public_line)},
      {"data/ckey", std::move(key_text)},
      {"data/pk.wat", std::move(block)},
  };
}

}  // namespace assetgen
