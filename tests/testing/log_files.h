// Test helper: the lines a rotating log holds, its backups included.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rotatelog::testutil {

// The content of a host file, gunzipped when its name ends in ".gz".
inline std::string ReadHostLog(const std::filesystem::path& file) {
  if (file.extension() != ".gz") {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string out;
  gzFile gz = gzopen(file.c_str(), "rb");
  if (gz == nullptr) return out;
  char buf[8192];
  for (int n; (n = gzread(gz, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  gzclose(gz);
  return out;
}

// The names in a host folder, sorted.
inline std::vector<std::string> HostNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every line of the files in `dir` whose names start with `prefix` (the log
// and its backups; not its lock, nor what the writer moved aside as
// "<name>.untrusted-<time>"), without line breaks. A file that does not end in a line
// break contributes its last piece as a line of its own, so a torn line shows.
inline std::vector<std::string> AllLines(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const auto& name : HostNames(dir)) {
    if (!name.starts_with(prefix) || name.ends_with(".lock") || name.find(".untrusted-") != std::string::npos) continue;
    std::stringstream content(ReadHostLog(dir / name));
    for (std::string line; std::getline(content, line);) lines.push_back(line);
  }
  return lines;
}

}  // namespace rotatelog::testutil
