// A plain HTTP GET for tests of the stand-in servers (libcurl), reporting
// everything that happened, transport failures included.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace fakes {

struct FetchOptions {
  std::chrono::milliseconds timeout{5000};  // for the whole request
  bool follow_redirects = false;
  std::int64_t max_bytes = -1;  // abort once more body than this arrived; -1: no limit
  std::string user_agent;       // empty: libcurl sends none
  bool accept_gzip = false;     // ask for gzip and undo it
};

struct FetchResult {
  int status = 0;  // 0 when no status line arrived
  std::map<std::string, std::string> headers;  // of the last response, names in lower case
  std::string body;    // what arrived, also when the transfer failed
  int curl_code = 0;   // CURLE_OK (0) on a complete transfer
  std::string error;   // libcurl's text for curl_code; empty on success
};

// GETs `url`. Never fails: a failed transfer is described in the result.
[[nodiscard]] FetchResult Fetch(const std::string& url, const FetchOptions& options = {});

}  // namespace fakes
