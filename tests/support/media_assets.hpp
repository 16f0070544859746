#pragma once

// A small store of media assets on top of the gateway double: each asset
// belongs to one conversation and is served, to a signed-in caller who names
// that conversation, at GET "/v1/media/assets/<asset_id>/binary" with its
// content type. Enough for saving attachments in tests and in the demo.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "auth_routes.hpp"

namespace tamzo::testing {

class MediaAssets {
 public:
  struct Asset {
    std::string conversation_id;
    std::string content_type;
    std::string bytes;
  };

  explicit MediaAssets(AuthRoutes& auth) : auth_(auth), state_(std::make_shared<State>()) {}

  // Adds or replaces an asset and serves it from now on.
  void add(const std::string& asset_id, Asset asset);
  // How many times the asset's bytes were handed out.
  std::size_t fetches(std::string_view asset_id) const;

  static std::string binary_path(std::string_view asset_id);

  // An asset as served: its bytes are shared by every answer that sends them.
  struct Stored {
    std::string conversation_id;
    std::string content_type;
    std::shared_ptr<const std::string> bytes;
  };

  struct State {
    mutable std::mutex mutex;
    std::map<std::string, Stored, std::less<>> assets;
    std::map<std::string, std::size_t, std::less<>> fetches;
  };

 private:
  AuthRoutes& auth_;
  std::shared_ptr<State> state_;
};

// The demo gateway's assets: a PDF, a PNG image and a text file in the
// conversation "demo-notes", under the ids "demo-welcome-pdf",
// "demo-square-png" and "demo-readme-txt".
void add_demo_assets(MediaAssets& assets);

}  // namespace tamzo::testing
