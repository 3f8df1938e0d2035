// Environment variables of the process, compared without regard to letter
// case as Windows compares their names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value of a variable; nullopt when it is not set.
[[nodiscard]] std::optional<std::string> Getenv(std::string_view name);
// The value, or the empty text when it is not set.
[[nodiscard]] std::string GetenvOrEmpty(std::string_view name);
void Setenv(std::string_view name, std::string_view value);
void Unsetenv(std::string_view name);

}  // namespace platform
