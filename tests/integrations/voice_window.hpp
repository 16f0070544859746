#pragma once

// A window for the voice commands: its label and document are fixed, and its
// focus may be changed by the test while a command reads it on a worker.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/window.hpp"
#include "window_policy.hpp"

namespace tamzo::integrations::voice::testing {

class VoiceWindow final : public shell::Window {
 public:
  explicit VoiceWindow(std::string label = "main", std::string url = local_document_url)
      : label_(std::move(label)), url_(std::move(url)) {}

  void set_focused(bool focused) { focused_ = focused; }

  const std::string& label() const override { return label_; }
  bool alive() const override { return true; }
  std::optional<std::string> url() const override { return url_; }
  std::optional<bool> is_focused() const override { return focused_.load(); }
  std::optional<bool> is_maximized() const override { return false; }

  bool minimize() override { return true; }
  bool maximize() override { return true; }
  bool unmaximize() override { return true; }
  bool unminimize() override { return true; }
  bool show() override { return true; }
  bool focus() override { return true; }
  bool request_close() override { return true; }
  // Its state never changes, so whatever is awaited is settled at once.
  void when_state(std::function<bool(const shell::ReportedState&)>, std::chrono::milliseconds,
                  std::function<void()> done) override {
    done();
  }

 private:
  std::string label_;
  std::string url_;
  std::atomic<bool> focused_{true};
};

}  // namespace tamzo::integrations::voice::testing
