// Junction test: whether a folder is a junction or a symbolic link, and
// where it points.
#pragma once

#include <string>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"

namespace filesysteminfo {

struct LinkInfo {
  bool is_link = false;
  std::string target;  // the link's print name as the system shows it; empty when not a link
};

// Reads the path's attributes (display form, no long-path prefix); unless it
// is a folder carrying a reparse point the answer is "not a link" without
// opening it. Otherwise reads its reparse data: a junction or a symbolic link
// gives is_link with its print name; any other reparse tag gives "not a
// link". Fails with the attribute query's error; with the open error after
// the log line "Could not open path <path>"; with the read error after
// "DEVIOCONTROL FAIL <error>"; or with "invalid reparse data" when the print
// name lies outside the data.
[[nodiscard]] errors::Result<LinkInfo> IsLink(const localpath::LPath& path);

}  // namespace filesysteminfo
