// The idle pool of a client: curl handles that finished a request and keep
// their connection open for the next request to the same host.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

typedef void CURL;

namespace httputil {

class HandlePool {
 public:
  HandlePool(std::size_t max_idle, std::size_t max_idle_per_host)
      : max_idle_(max_idle), max_per_host_(max_idle_per_host) {}
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // The most recently returned handle for `key` ("scheme://host:port"), or a
  // new handle when none waits; nullptr when curl cannot make one.
  [[nodiscard]] CURL* Acquire(const std::string& key);

  // Keeps a handle whose last request went to `key`; the oldest handles of
  // that key, then the oldest of all, are closed to stay within the limits.
  void Release(const std::string& key, CURL* handle);

  [[nodiscard]] std::size_t IdleCount() const;

 private:
  struct Idle {
    std::string key;
    CURL* handle;
  };
  const std::size_t max_idle_;
  const std::size_t max_per_host_;
  mutable std::mutex mu_;
  std::deque<Idle> idle_;  // most recent first
};

}  // namespace httputil
