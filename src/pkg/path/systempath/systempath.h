// The known system folders the programs use, each with a fallback when the
// known-folder query fails. Fallbacks log "known folder fallback for <name>:
// <error>" through the process logger.
#pragma once

#include <optional>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/knownfolder.h"

namespace systempath {

// The user's roaming AppData folder; fallback: APPDATA. Fails with
// "APPDATA is not set" when both are missing, or with the error of
// localpath::NewFromPublicString on the variable's value.
[[nodiscard]] errors::Result<localpath::LPath> AppData();

// The machine's ProgramData folder; fallbacks: PROGRAMDATA, then the fixed
// C:\ProgramData. Fails only with the error of localpath::NewFromPublicString.
[[nodiscard]] errors::Result<localpath::LPath> ProgramData();

// The user's desktop; fallback: USERPROFILE joined with Desktop. Fails with
// "could not determine user profile path" when USERPROFILE is empty too, or
// with the error of localpath::NewFromPublicString.
[[nodiscard]] errors::Result<localpath::LPath> Desktop();

// The known folder itself, no fallback: "folderID is nil" without an
// identifier; else the query's error, the error of
// localpath::NewFromPublicString on its answer, or "KnownFolderPath panic:
// <what>" when the query throws. COM is initialised on the calling thread
// (apartment-threaded, OLE1 DDE disabled) for the query and uninitialised
// afterwards when this call initialised it; a different COM mode already in
// force on the thread is left alone.
[[nodiscard]] errors::Result<localpath::LPath> KnownFolder(std::optional<platform::KnownFolderId> id);

}  // namespace systempath
