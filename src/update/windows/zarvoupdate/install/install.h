// The first install: the `install` mode, which gets an elevated maintenance
// run going, and the first download of the client into the Data folder with
// its optional progress window.
#pragma once

#include <optional>

#include "base/errors/errors.h"
#include "tavrilon/core/version.h"

namespace install {

// The `install` mode. With the self-update marker present: deletes it and
// succeeds without starting anything. With `attempts` above 3: fails with
// "Too many failed attempts to install". Otherwise starts the updater
// elevated with "-maintain" "-ui" (as a system account: "-install" "-ui"
// "-attempts" <attempts + 1>), falling back to a start as the current user;
// fails with that start's error.
[[nodiscard]] errors::Status InitInstall(int attempts);

// The newest downloaded version below <install root>\Data; nullopt when
// there is none or the folder cannot be read.
[[nodiscard]] std::optional<tavrilon::core::Version> IsInstalled();

// Downloads the channel's newest build into <install root>\Data, stores its
// manifest, creates the scheduled tasks and registers the shell extension,
// with the progress window when `show_ui`. Returns only after a successful
// install; a failed one ends the process with exit code 1.
[[nodiscard]] errors::Status DoInstall(bool show_ui);

}  // namespace install
