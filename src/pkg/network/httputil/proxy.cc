/*
 * Both settings sit behind one mutex, and each lookup reads them afresh, so a setter affects the
 * next call.
 */
#include "pkg/network/httputil/proxy.h"

namespace httputil {

std::optional<std::string> ProxyManager::Proxy(std::string_view url) const {
  std::lock_guard lock(mu_);
  if (manual_proxy_) return manual_proxy_;
  // Runs with mu_ held: a provider that calls back into this manager would lock a non-recursive
  // mutex twice.
  if (provider_) return provider_->HttpsProxyFor(url);
  return std::nullopt;
}

void ProxyManager::SetManualProxy(std::optional<std::string> proxy) {
  std::lock_guard lock(mu_);
  manual_proxy_ = std::move(proxy);
}

void ProxyManager::SetProvider(std::shared_ptr<ProxyProvider> provider) {
  std::lock_guard lock(mu_);
  provider_ = std::move(provider);
}

ProxyManager& SystemProxy() {
  static ProxyManager* manager = new ProxyManager();  // used until exit
  return *manager;
}

}  // namespace httputil
