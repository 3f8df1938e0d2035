// Verification and repair of the downloaded builds and of the Current copy,
// the list of downloaded versions, and file hashes.
//
// The install root's Data folder holds one folder per downloaded build,
// Data\<a.b.c.d>, described by the manifest Data\<a.b.c.d>.json, and the
// running copy Data\Current, described by Data\Current.json. No file is
// trusted without its hash: the per-file check, the deletion of corrupt files
// and the re-download are the release-server client's (client.h).
//
// Each operation comes in the form the updater calls (install root of the
// running executable, the process-wide release-server client and channel) and
// in an explicit form taking the Data folder and the client, which the first
// calls and tests use. Single-threaded; nothing is locked: the caller shuts
// the applications down before it repairs Current.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/channel.h"
#include "tavrilon/core/version.h"
#include "update/windows/zarvoupdate/client/client.h"

namespace verify {

// The channel whose build is fetched again when its manifest is missing: Name
// = the process-wide channel in force (client::ChannelName), Whitelabel.Name =
// the built-in release-server brand key; every other field empty. Never fails.
[[nodiscard]] tavrilon::core::Channel ReleaseChannel();

// Reads <data>\<name>.json and decodes it (BuildRepr::Load), by handle: Data
// is opened through no link at any level and the manifest in it as a plain
// file, so a manifest that is a junction or link is never read
// (ERROR_REPARSE_POINT_ENCOUNTERED). Its file list then passes the checks of
// a fetched build (tavrilon::core::CheckBuildFiles with the brand's
// WindowsExecutableName: entries that name no file below the root, two
// entries for one file as Windows compares names, a file where a folder is
// needed, no application in the root...). Fails with the open or read error,
// "<path>: manifest larger than 67108864 bytes", the decoder's error, or the
// check's error wrapped "manifest <path>"; callers take every failure as a
// missing manifest.
[[nodiscard]] errors::Result<tavrilon::core::BuildRepr> LoadBuildRepr(std::string_view name);
[[nodiscard]] errors::Result<tavrilon::core::BuildRepr> LoadBuildReprIn(const localpath::LPath& data,
                                                                        std::string_view name);
// The same with `app_executable` as the application's file name (the explicit
// forms below use their client's TavrilonClient::AppExecutable).
[[nodiscard]] errors::Result<tavrilon::core::BuildRepr> LoadBuildReprIn(const localpath::LPath& data,
                                                                        std::string_view name,
                                                                        std::string_view app_executable);

// Checks and repairs Data\<version>. A manifest that cannot be loaded is
// fetched from the release server when the server still publishes exactly
// this version ("saved buildinfo to <path>" once written again); when it
// publishes another, logs "Version <v> is not remote most recent <w>. Verify
// after update" and returns success without verifying. Fails with the fetch's
// error ("could not get list of clients : <error>" logged), or the error of
// VerifyAndRepair, which is also reported to the crash reporter.
[[nodiscard]] errors::Status VerifyAndRepairNewest(const tavrilon::core::Version& version);
[[nodiscard]] errors::Status VerifyAndRepairNewestIn(const localpath::LPath& data,
                                                     const client::TavrilonClient& tavrilon,
                                                     const tavrilon::core::Channel& channel,
                                                     const tavrilon::core::Version& version);

// True when every file of Data\Current matches Current.json; false when the
// manifest cannot be loaded ("unable to load current repr <error>" logged) or
// a file fails. Repairs nothing.
[[nodiscard]] bool VerifyCurrent();
[[nodiscard]] bool VerifyCurrentIn(const localpath::LPath& data, const client::TavrilonClient& tavrilon);

// Repairs Data\Current against Current.json. When Current.json cannot be
// loaded it is first restored from the newest downloaded build's manifest;
// when that fails too, logs "unable to restore current repr <error>" and
// returns the load's error. Else fails with VerifyAndRepair's error, also
// reported to the crash reporter.
[[nodiscard]] errors::Status RepairCurrent();
[[nodiscard]] errors::Status RepairCurrentIn(const localpath::LPath& data, const client::TavrilonClient& tavrilon);

// Verifies `rootpath` against `b`; when files fail, logs and leaves the
// breadcrumb "found <n> missing or corrupt file(s)", repairs, verifies again,
// and sends the message "all ok after fixing <n> missing or corrupt file(s)"
// to the crash reporter. Logs and sends nothing when every file matches.
// Fails with the repair's or the second verification's error as it is.
[[nodiscard]] errors::Status VerifyAndRepair(const tavrilon::core::BuildRepr& b, const localpath::LPath& rootpath);
[[nodiscard]] errors::Status VerifyAndRepairWith(const client::TavrilonClient& tavrilon,
                                                 const tavrilon::core::BuildRepr& b,
                                                 const localpath::LPath& rootpath);

// The downloaded versions in `root` (the Data folder), newest first: folders
// whose names parse as versions, never "Current"; without
// include_shellext_remnants, folders holding at most one entry (or that cannot
// be listed) are left out. Unparsable names log "Could not parse version:
// <error> for file <name>" and are skipped. Fails with the listing error.
[[nodiscard]] errors::Result<std::vector<tavrilon::core::Version>> GetAllDownloadedVersions(
    const localpath::LPath& root, bool include_shellext_remnants);

// The first of GetAllDownloadedVersions(root, false); fails with its error or
// with "Nothing downloaded".
[[nodiscard]] errors::Result<tavrilon::core::Version> NewestDownloadedVersion(const localpath::LPath& root);

// True when ShaSum of the file equals `shasum` byte for byte (upper-case hex
// never matches); false, without reading it, for a junction or link at the
// file or on its way. Fails (with false) with the other hashing errors.
[[nodiscard]] errors::Result<bool> ConfirmCurrentVersion(const localpath::LPath& file_path, std::string_view shasum);

// SHA-256 of the file's content, 64 lower-case hex digits. The file and its
// folder are opened through no link at any level. Fails with the open error
// ("os.Open <path>: ...", ERROR_REPARSE_POINT_ENCOUNTERED for a link) or the
// read error.
[[nodiscard]] errors::Result<std::string> ShaSum(const localpath::LPath& file_path);

}  // namespace verify
