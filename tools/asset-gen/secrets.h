// The embedded assets that are keys, key texts or belong to keys: made anew
// on every run, never stored in the source tree.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors/errors.h"

namespace assetgen {

// One generated asset: its path below the asset folder ("data/key") and bytes.
struct GeneratedFile {
  std::string name;
  std::string content;
};

// data/key (RSA 4096, PEM PKCS#1), data/key.pub (its OpenSSH public-key line
// with a comment), data/ckey (31 characters: digits, lower-case letters, one
// hyphen) and data/pk.wat (512 random bytes). Fails with the TLS library's
// message when a key or the random source fails.
[[nodiscard]] errors::Result<std::vector<GeneratedFile>> MakeKeys();

// data/sec/*: the certificates, keys, revocation list and request of the
// client's TLS identities, and certificates_expires. Fails with the TLS
// library's message when a key, certificate, list or request cannot be made.
[[nodiscard]] errors::Result<std::vector<GeneratedFile>> MakeCertificates();

// The OpenSSH public-key line "ssh-rsa <base64> <comment>\n" of an RSA key
// given in PEM. Fails when the PEM holds no RSA key.
[[nodiscard]] errors::Result<std::string> SshPublicKeyLine(const std::string& private_key_pem,
                                                          const std::string& comment);

// The RFC 3339 text of `time` at the offset +02:00: "2123-09-07T11:05:18+02:00".
[[nodiscard]] std::string Rfc3339PlusTwo(std::chrono::sys_seconds time);

// Writes every file of MakeKeys and MakeCertificates below `dir`, creating
// folders. Fails with "write <path>: <reason>" or the generators' errors.
[[nodiscard]] errors::Status WriteSecrets(const std::filesystem::path& dir);

}  // namespace assetgen
