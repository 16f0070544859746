// Kept apart from configuration.cpp so that reading the origin does not pull
// the HTTPS client into everything that links it.
#include <cstdlib>

#include "configuration.hpp"
#include "errors/codes.hpp"
#include "gateway/transport.hpp"

namespace tamzo::configuration {

Result<std::shared_ptr<gateway::Transport>> configured_transport(const std::filesystem::path& configuration_folder) {
  std::optional<std::string> override_bytes;
  if (const char* value = std::getenv(gateway_origin_variable)) override_bytes = value;
  auto origin = gateway_origin(configuration_folder, std::move(override_bytes));
  if (!origin) return errors::gateway_configuration_invalid;
  std::optional<std::filesystem::path> ca_file;
  if (const char* value = std::getenv(gateway_ca_file_variable); value && *value) {
    ca_file = std::filesystem::path(value);
  }
  return gateway::Transport::from_configuration(std::move(*origin), std::move(ca_file));
}

}  // namespace tamzo::configuration
