// The simulated machine's service store, for tools and tests: registering
// services and listing them with their status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/service.h"

namespace platform::service {

struct ServiceConfig {
  std::string name;
  std::string image_path;          // Windows path of the image
  std::vector<std::string> args;   // arguments of its command line
};

// Registers a service. A name already registered (letter case ignored):
// ERROR_SERVICE_EXISTS; an empty name or image: ERROR_INVALID_PARAMETER.
[[nodiscard]] Status AddService(const std::filesystem::path& root, const ServiceConfig& config);

// The registered services in registration order, each with its status.
struct ServiceListing {
  ServiceConfig config;
  ServiceStatus status;
};
[[nodiscard]] Result<std::vector<ServiceListing>> ListServices(const std::filesystem::path& root);

}  // namespace platform::service
