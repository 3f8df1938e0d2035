// Standard base64 (alphabet A-Z a-z 0-9 + /, '=' fill), the form of the stored
// build manifests.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace tavrilon::core {

// The standard base64 of `data` on one line, the last group filled with '='.
// Never fails.
[[nodiscard]] std::string EncodeBase64(std::string_view data);

// Decodes standard base64; '\r' and '\n' anywhere in the text are skipped.
// Fails with "illegal base64 data at input byte <offset>" on any other
// character outside the alphabet, a misplaced or missing '=' fill or a
// truncated last group.
[[nodiscard]] errors::Result<std::string> DecodeBase64(std::string_view text);

}  // namespace tavrilon::core
