// The per-machine setting that holds the service's TLS identity: three PEM
// files in one folder, made together by the service. Only SYSTEM and the
// Administrators group may write the folder and its files, and only they may
// read the private key; a setting that anyone else could have written or
// planted is never used.
#pragma once

#include <string>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/vss/credentials/identity.h"

namespace credentials {

inline constexpr const char* kCertificateFileName = "vss-cert.pem";
inline constexpr const char* kPrivateKeyFileName = "vss-key.pem";
inline constexpr const char* kClientCertificateFileName = "vss-client-cert.pem";

// The postal address in the client certificate's subject.
inline constexpr const char* kClientStreet = "Gate 1";
inline constexpr const char* kClientLocality = "Oslo";
inline constexpr const char* kClientPostalCode = "0150";
inline constexpr const char* kClientCountry = "NO";

// The client certificate's subject: `organisation` with the postal address
// above.
[[nodiscard]] ClientSubject ClientSubjectOf(const std::string& organisation);

// The setting's folder: the brand's ProgramData folder joined with
// "VSSCredentials". The empty path when ProgramData cannot be found.
[[nodiscard]] localpath::LPath DefaultFolder();

// Reads the identity from `folder` when the setting can be trusted. The
// folder's parent (the brand's folder below ProgramData, which every user may
// write) is opened by handle with sharedfolder::OpenBrandFolder (a run as
// SYSTEM or elevated takes it back for Administrators), and all below it is
// worked by handle, never through a link: the setting is trusted when the
// folder and the three files are no links or junctions, each is owned by
// SYSTEM or Administrators and may be written by no one else, and the key
// may be read by no one else either, each file judged on the handle its
// text is read through. Otherwise, and when a file is missing, makes a new
// identity (Generate with `organisation` and `client`) in a new folder:
// whatever stands at the folder's name is removed by handle (a link or
// junction itself, nothing behind it), the folder is created exclusively with
// a protected record of its own (owner SYSTEM, write SYSTEM and
// Administrators, read those and Users, handed down to its content), and
// each file is created exclusively with such a record, the key's without
// Users, before its text is written. A setting that is there but not trusted
// is logged as "vss credentials: <why>; making new credentials". Fails with
// the file layer's or the security layer's error (wrapped with the step) or
// Generate's; the texts read are not checked here (ServerOption does).
[[nodiscard]] errors::Result<Identity> LoadOrCreate(const localpath::LPath& folder, const std::string& organisation,
                                                    const ClientSubject& client);

// Start-up of the service: LoadOrCreate in DefaultFolder with the brand's
// legal entity as organisation (of both certificates, the client
// certificate's with its postal address: ClientSubjectOf), then Install. Fails as LoadOrCreate, or when
// ProgramData cannot be found.
[[nodiscard]] errors::Status InstallFromSetting();

}  // namespace credentials
