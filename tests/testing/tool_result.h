// What the test-helper programs run on a simulated machine share: they catch
// the lines the updater's code logs and hand them, with their outcome, to the
// test as one JSON object in a result file (a host path).
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/logger/logger.h"

namespace testing_support {

// From construction on, every logged line (without prefix or line end) goes
// to Lines() instead of the log.
class CapturedLog {
 public:
  CapturedLog() {
    logger::SetPrefix([] { return std::string(); });
    logger::SetSink([lines = lines_](std::string_view line) {
      if (line.ends_with('\n')) line.remove_suffix(1);
      lines->push_back(std::string(line));
    });
  }
  [[nodiscard]] const nlohmann::ordered_json& Lines() const { return *lines_; }

 private:
  std::shared_ptr<nlohmann::ordered_json> lines_ =
      std::make_shared<nlohmann::ordered_json>(nlohmann::ordered_json::array());
};

// Writes `result` to the file at host path `path`, bytes that are not UTF-8
// replaced. A file that cannot be written leaves the test without its result.
inline void WriteResult(const char* path, const nlohmann::ordered_json& result) {
  std::ofstream(path) << result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace testing_support
