/*
 * Performs one blocking HTTP request with libcurl and returns the status, headers, body and error
 * in a single value. Fetch sets up a handle of its own for the call, and libcurl feeds OnHeader
 * and OnBody, which fill the result through a Transfer on Fetch's stack. Transport failures are
 * reported in curl_code and error, separately from the HTTP status.
 */
#include "fakes/release_server/http_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

namespace fakes {

namespace {

struct Transfer {
  FetchResult* result;
  std::int64_t max_bytes;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->result->body.append(data, size * count);
  // A negative limit means none. The chunk is already in the body here, so an aborted transfer
  // holds more than max_bytes. Returning less than was delivered makes libcurl stop with
  // CURLE_WRITE_ERROR.
  if (t->max_bytes >= 0 && static_cast<std::int64_t>(t->result->body.size()) > t->max_bytes) return 0;  // abort
  return size * count;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->result->headers.clear();  // a new response (after a redirect)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // "Content-Length: 1000\r\n" is stored as "content-length" and "1000", so lookups need the
    // lower-case name. If a name repeats, the last value wins.
    std::string name(line.substr(0, colon));
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    t->result->headers[name] = std::string(value);
  }
  return size * count;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

FetchResult Fetch(const std::string& url, const FetchOptions& options) {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const bool kInitialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  FetchResult result;
  std::unique_ptr<CURL, CurlFree> curl(kInitialised ? curl_easy_init() : nullptr);
  if (!curl) {
    result.curl_code = CURLE_FAILED_INIT;
    result.error = "libcurl cannot be set up";
    return result;
  }
  Transfer transfer{&result, options.max_bytes};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for timeouts, which would be unsafe with fetches on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  if (!options.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  // libcurl then also unpacks the answer, so the body and max_bytes count unpacked bytes.
  if (options.accept_gzip) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");

  const CURLcode code = curl_easy_perform(c);
  // libcurl writes a long here. It stays 0 when no response arrived, as after a timeout before the
  // headers.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  result.status = static_cast<int>(status);
  result.curl_code = static_cast<int>(code);
  if (code != CURLE_OK) result.error = curl_easy_strerror(code);
  return result;
}

}  // namespace fakes
