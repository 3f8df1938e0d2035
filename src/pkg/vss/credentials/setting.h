// The per-machine setting that holds the service's TLS identity: three PEM
// files in one folder, made together at the first start when any is missing.
// The private key's file may be read and written only by SYSTEM and the
// Administrators group; its access record is set before the key is written.
#pragma once

#include <string>

#include "pkg/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/vss/credentials/identity.h"

namespace credentials {

inline constexpr const char* kCertificateFileName = "vss-cert.pem";
inline constexpr const char* kPrivateKeyFileName = "vss-key.pem";
inline constexpr const char* kClientCertificateFileName = "vss-client-cert.pem";

// The setting's folder: the brand's ProgramData folder joined with
// "VSSCredentials". The empty path when ProgramData cannot be found.
[[nodiscard]] localpath::LPath DefaultFolder();

// Reads the identity from `folder`. When one of the three files is missing,
// makes a new identity (Generate with `organisation` and `client`), creates
// the folder and writes all three, the key file with access for SYSTEM and
// Administrators only. Fails with the file layer's error (wrapped with the
// step) or Generate's; an existing file is never overwritten unless one of
// its siblings is missing. The texts read are not checked here
// (ServerOption does).
[[nodiscard]] errors::Result<Identity> LoadOrCreate(const localpath::LPath& folder, const std::string& organisation,
                                                    const ClientSubject& client);

// Start-up of the service: LoadOrCreate in DefaultFolder with the brand's
// legal entity as organisation, then Install. Fails as LoadOrCreate, or when
// ProgramData cannot be found.
[[nodiscard]] errors::Status InstallFromSetting();

}  // namespace credentials
