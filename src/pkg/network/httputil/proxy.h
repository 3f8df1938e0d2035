// The proxy choice of the HTTP clients. The process-wide manager is never
// given a proxy in this program, so every request goes direct; proxy
// environment variables are not consulted.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace httputil {

// A source of the system's HTTPS proxy settings.
class ProxyProvider {
 public:
  virtual ~ProxyProvider() = default;
  // The proxy URL for a request to `url`, or nullopt for a direct connection.
  [[nodiscard]] virtual std::optional<std::string> HttpsProxyFor(std::string_view url) = 0;
};

class ProxyManager {
 public:
  // The manual proxy when set; else the provider's answer when a provider is
  // set; else nullopt (a direct connection).
  [[nodiscard]] std::optional<std::string> Proxy(std::string_view url) const;
  void SetManualProxy(std::optional<std::string> proxy);
  void SetProvider(std::shared_ptr<ProxyProvider> provider);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<ProxyProvider> provider_;
  std::optional<std::string> manual_proxy_;
};

// The one process-wide manager (empty).
[[nodiscard]] ProxyManager& SystemProxy();

}  // namespace httputil
