// The machine's record of a window (simcontrol/window.h) and where it lies.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/errors/errors.h"
#include "simcontrol/window.h"

namespace platform::window::state {

[[nodiscard]] std::filesystem::path Folder(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path RecordFile(const std::filesystem::path& root, Hwnd id);
[[nodiscard]] std::filesystem::path CloseRequestFile(const std::filesystem::path& root, Hwnd id);
[[nodiscard]] std::filesystem::path FailNextFile(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path DisplayFile(const std::filesystem::path& root);

[[nodiscard]] nlohmann::json ToJson(const control::WindowState& window);
// Fails with ERROR_INVALID_DATA when a field is missing or of the wrong type.
[[nodiscard]] errors::Result<control::WindowState> FromJson(const nlohmann::json& j);

// Writes `j` to `file` whole (temporary file and rename), making its folder.
[[nodiscard]] errors::Status WriteJson(const std::filesystem::path& file, const nlohmann::json& j);

// The display as recorded; defaults when there is no record or it does not parse.
[[nodiscard]] control::Display ReadDisplay(const std::filesystem::path& root);

}  // namespace platform::window::state
