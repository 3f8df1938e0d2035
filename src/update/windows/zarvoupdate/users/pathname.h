// Account names as path components: the folders and files the updater names
// after a user (users\<Name>, users\<Name>.autostart, ...) take the account
// name only when it is one valid component, so that no name can lead
// elsewhere.
#pragma once

#include <string_view>

#include "base/errors/errors.h"

namespace users {

// Success when `name` is one path component Windows keeps as written: not
// empty, not "." or "..", no '\' or '/', none of the characters Windows
// refuses in a name (control characters, : < > " | ? *) and valid UTF-8, no
// device name (CON, NUL, COM1, ... also with an extension) and no dot or
// blank at the end. Otherwise fails with "account name <name quoted> is not
// one path component: <reason>". Never touches the file system.
[[nodiscard]] errors::Status CheckNameIsPathComponent(std::string_view name);

}  // namespace users
