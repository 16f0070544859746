#pragma once

// The part of a test window that the integration tests never look at: every
// operation succeeds, it is never maximised, and since its window manager
// never changes anything, every wait for a state ends at once.

#include <chrono>
#include <functional>
#include <optional>

#include "shell/window.hpp"

namespace tamzo::integrations::testing {

class SettledWindow : public shell::Window {
 public:
  bool alive() const override { return true; }
  std::optional<bool> is_maximized() const override { return false; }

  bool minimize() override { return true; }
  bool maximize() override { return true; }
  bool unmaximize() override { return true; }
  bool unminimize() override { return true; }
  bool show() override { return true; }
  bool focus() override { return true; }
  bool request_close() override { return true; }
  void when_state(std::function<bool(const shell::ReportedState&)>, std::chrono::milliseconds,
                  std::function<void()> done) override {
    done();
  }
};

}  // namespace tamzo::integrations::testing
