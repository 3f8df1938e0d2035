// Saving a registry key with everything below it to a ".regdata" file, and
// writing such a file back below another key.
//
// The file is UTF-8 JSON holding one object, compact, the members of every
// object in ascending byte order of their names. An object stands for a key:
// its values and subkeys are its members, each under its own name (the
// unnamed default value under the empty name; a subkey hides a value of the
// same name).
//
//   export:  REG_SZ, REG_EXPAND_SZ   -> string (the expandable kind is lost)
//            REG_BINARY              -> string of the bytes read as UTF-8, each
//                                       byte outside a valid sequence as U+FFFD
//            REG_DWORD, REG_QWORD    -> unsigned number
//            subkey                  -> object
//            REG_NONE, REG_LINK, resource lists, types above 11
//                                    -> skipped, logged "Unknown name: %s val: %d"
//            REG_MULTI_SZ, REG_RESOURCE_REQUIREMENTS_LIST, REG_DWORD_BIG_ENDIAN
//                                    -> the export fails
//   restore: object -> subkey; string -> REG_SZ (REG_BINARY of the text's
//            bytes under the name kBinaryMemberName); number -> REG_QWORD;
//            true, false, null, array -> skipped, logged
//            "Unsupported type for key %s: %s".
//
// The ProgramData copies of the older client's per-user settings are made and
// put back with these operations.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace reg {

// The one member name whose string is restored as REG_BINARY.
inline constexpr std::string_view kBinaryMemberName = "82b1588b07f842f48109a49938c07f9a8cd464d4";

// Exports <root>\<path> (root: a predefined key or an open key) as a JSON
// object of the form above. Fails, giving nothing, with the first error of
// opening a key (KEY_READ), listing its values or subkeys, asking a value's
// type ("GetValue (size) for <name>: <cause>") or reading a value (a value of
// a kind the export cannot hold: platform::registry::ErrUnexpectedType).
[[nodiscard]] errors::Result<nlohmann::json> ExportRegistryTree(platform::registry::Parent root,
                                                                std::string_view path);

// Exports <root>\<path> and writes it compact to `file` (replacing it,
// permissions 0777). An export error is returned and no file is written;
// otherwise the write error, if any.
[[nodiscard]] errors::Status SaveRegistryTreeFor(platform::registry::Parent root,
                                                 std::string_view path,
                                                 const localpath::LPath& file);

// Reads `file` and writes its tree as <base>\<path>, creating the keys that
// are missing. Returns the read error, the parse error of jsonparse::Parse
// (also for a file that holds anything but one JSON object), or the first error of creating a key
// ("failed to create key \"<path>\": <cause>"), writing a value or restoring
// a number that no unsigned 64-bit value can hold; keys and values written
// before an error stay. Members are written in no promised order.
[[nodiscard]] errors::Status RestoreRegistryTree(platform::registry::Parent base,
                                                 std::string_view path,
                                                 const localpath::LPath& file);

// RestoreRegistryTree with the tree read from the open `file`, from its
// position to its end; errors name the file as it was opened. For a file
// judged on its handle before (its type and owner), so that what is restored
// is what was judged.
[[nodiscard]] errors::Status RestoreRegistryTreeFrom(platform::registry::Parent base,
                                                     std::string_view path,
                                                     platform::fs::File& file);

}  // namespace reg
