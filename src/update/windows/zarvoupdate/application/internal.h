// The steps behind apps.txt, known to this package's sources and tests only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "update/windows/zarvoupdate/application/application.h"

namespace application {

// One entry per SID (compared exactly): the last one of each, at its own
// position; entries without a user are dropped; the rest keep their order.
// Never fails.
[[nodiscard]] std::vector<UIApplication> Deduplicate(std::vector<UIApplication> apps);

// The file's text for `apps` as given (no de-duplication): the compact array,
// "<", ">", "&", U+2028 and U+2029 escaped, a line feed at the end; text that
// is not UTF-8 is written as U+FFFD. Never fails.
[[nodiscard]] std::string EncodeApps(const std::vector<UIApplication>& apps);

// The entries of a file's text: the first JSON value, an array (null reads
// as an empty list) whose elements are objects or null (an absent entry,
// dropped later by deduplicate). Unknown keys are ignored, a missing key or
// null leaves its field empty or false, "Client" is not read, '\' in the
// user's folders becomes '/'. Fails with the error of jsonparse::ParseFirst on
// text it refuses, or the JSON library's error for a value of the wrong type.
// Never throws.
[[nodiscard]] errors::Result<std::vector<UIApplication>> DecodeApps(std::string_view text);

// Replaces apps.txt with the de-duplicated `apps`: a new file
// "apps.txt.<process id>.<16 hex digits>.tmp" created in the folder (never
// one found there), written, flushed and renamed over apps.txt (a plain file
// only). Fails with the error of opening the folder, of the write or of the
// rename (a link or folder as apps.txt: ERROR_ACCESS_DENIED); the new file is
// then removed and apps.txt stays as it was.
[[nodiscard]] errors::Status WriteToFile(const whitelabels::Whitelabel& wl, std::vector<UIApplication> apps);

}  // namespace application
