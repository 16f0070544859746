#pragma once

// A window for the voice commands: its label and document are fixed, and its
// focus may be changed by the test while a command reads it on a worker.

#include <atomic>
#include <optional>
#include <string>

#include "settled_window.hpp"
#include "window_policy.hpp"

namespace tamzo::integrations::voice::testing {

class VoiceWindow final : public integrations::testing::SettledWindow {
 public:
  explicit VoiceWindow(std::string label = "main", std::string url = local_document_url)
      : label_(std::move(label)), url_(std::move(url)) {}

  void set_focused(bool focused) { focused_ = focused; }

  const std::string& label() const override { return label_; }
  std::optional<std::string> url() const override { return url_; }
  std::optional<bool> is_focused() const override { return focused_.load(); }

 private:
  std::string label_;
  std::string url_;
  std::atomic<bool> focused_{true};
};

}  // namespace tamzo::integrations::voice::testing
