// A desktop client build with real content: the stand-in desktop application
// and daemon as programs that run on a simulated machine, an icon and the
// shell extension's DLL, each program stamped with the build's version.
//
// The stamp is a trailer appended after a program's image: the line
// "\nzarvo-build-version=<a.b.c.d>\n" as the file's last bytes. The loader
// ignores bytes after the image, so a stamped program still runs, two
// versions of one program hash differently, and the program can read its own
// version.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "tavrilon/core/version.h"

namespace releasefixture {

struct ClientBuild {
  tavrilon::core::Version version;
  std::string executable_name;  // the desktop application's file (the brand's WindowsExecutableName)
  std::filesystem::path app;     // host program copied as the application (the fake desktop application)
  std::filesystem::path daemon;  // host program copied as zarvod.exe (any small program)
};

// Writes the build into the host folder `folder` (created when missing; files
// of the same names replaced):
//   <executable_name>          the application, stamped
//   zarvod.exe                 the daemon, stamped
//   appicon.ico                a 16x16 icon (the same in every version)
//   shellext\zarvoext.dll      a small file with a PE header's first bytes, stamped
//   resources\about.txt        "version <a.b.c.d>\n"
// Returns the files' paths relative to `folder` ('/' separators) in that
// order. Fails with "client build: <cause>" on an empty or path-like
// executable name, a program that cannot be read, or a file that cannot be
// written.
[[nodiscard]] errors::Result<std::vector<std::string>> MakeClientBuild(const std::filesystem::path& folder,
                                                                       const ClientBuild& build);

// Appends the version trailer to the host file `path`. Fails with
// "stamp <path>: <cause>" when the file cannot be opened for appending.
[[nodiscard]] errors::Status StampVersion(const std::filesystem::path& path, const tavrilon::core::Version& version);

// The version in the trailer of the host file `path`; nullopt when the file
// cannot be read or does not end with a trailer holding a version.
[[nodiscard]] std::optional<tavrilon::core::Version> ReadStamp(const std::filesystem::path& path);

}  // namespace releasefixture
