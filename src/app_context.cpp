/*
 * Fills a shell::AppContext from the constants in app_context.hpp and the tables the build
 * embedded. It sets the product identity, the content security policy with its script hashes, and
 * one local-only capability for the main window that permits each listed command. It then builds
 * an asset table keyed by path, throwing before the table exists if two embedded files share a
 * path.
 */
#include "app_context.hpp"

#include <stdexcept>
#include <string>

#include "app_context_assets.hpp"

namespace tamzo {

shell::AppContext build_app_context() {
  shell::AppContext context;
  context.product_name = std::string(product_name);
  context.version = std::string(product_version);
  context.identifier = std::string(application_identifier);
  context.content_security_policy = std::string(content_security_policy);
  for (auto hash : app_context_data::script_hashes) context.script_hashes.emplace_back(hash);

  context.capability.identifier = std::string(main_capability);
  context.capability.windows.emplace(main_window_label);
  context.capability.local_only = true;
  for (auto command : main_window_commands) context.capability.permissions.emplace(command);

  std::map<std::string, shell::Asset, std::less<>> entries;
  for (const auto& file : app_context_data::assets) {
    shell::Asset asset{file.mime_type, {file.data, file.size}};
    // emplace keeps the first entry and returns false for a repeated path, so a duplicate would
    // otherwise vanish silently.
    if (!entries.emplace(std::string(file.path), asset).second) {
      throw std::runtime_error("duplicate embedded asset " + std::string(file.path));
    }
  }
  context.assets = shell::AssetTable(std::move(entries));
  context.window_icon_png = app_context_data::window_icon_png;
  return context;
}

}  // namespace tamzo
