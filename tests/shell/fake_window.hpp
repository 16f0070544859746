#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/window.hpp"

namespace tamzo::testing {

// A window whose queries answer what the test set and whose operations are
// recorded; an operation named in `failing` reports failure. Its window
// manager reports only when the test says so (`report`), and a wait runs out
// only when the test says so (`expire`).
class FakeWindow final : public shell::Window {
 public:
  FakeWindow(std::string label, std::optional<std::string> url) : label_(std::move(label)), url_(std::move(url)) {}

  const std::string& label() const override { return label_; }
  bool alive() const override { return true; }
  std::optional<std::string> url() const override { return url_; }
  std::optional<bool> is_focused() const override { return focused; }
  std::optional<bool> is_maximized() const override {
    queries.push_back("is_maximized");
    return maximized;
  }

  bool minimize() override { return record("minimize"); }
  bool maximize() override { return record("maximize"); }
  bool unmaximize() override { return record("unmaximize"); }
  bool unminimize() override { return record("unminimize"); }
  bool show() override { return record("show"); }
  bool focus() override { return record("focus"); }
  bool request_close() override { return record("request_close"); }

  void when_state(std::function<bool(const shell::ReportedState&)> reached, std::chrono::milliseconds limit,
                  std::function<void()> done) override {
    limits.push_back(limit);
    if (reached(reported())) return done();
    waiters.push_back({std::move(reached), std::move(done)});
  }

  // The window manager reports a new state; waiters whose state it is answer.
  // A maximised-state query that fails keeps failing.
  void report(shell::ReportedState state) {
    if (maximized) maximized = state.maximized;
    minimized = state.minimized;
    settle(false);
  }
  // Every wait runs out.
  void expire() { settle(true); }

  std::optional<bool> focused = true;
  std::optional<bool> maximized = false;  // nullopt: the query fails
  bool minimized = false;
  std::vector<std::string> operations;
  mutable std::vector<std::string> queries;
  std::string failing;
  std::vector<std::chrono::milliseconds> limits;  // of every wait begun

 private:
  struct Waiter {
    std::function<bool(const shell::ReportedState&)> reached;
    std::function<void()> done;
  };

  shell::ReportedState reported() const { return {maximized.value_or(false), minimized}; }

  void settle(bool everyone) {
    std::vector<std::function<void()>> ready;
    std::erase_if(waiters, [&](Waiter& waiter) {
      if (!everyone && !waiter.reached(reported())) return false;
      ready.push_back(std::move(waiter.done));
      return true;
    });
    for (auto& done : ready) done();
  }

  std::vector<Waiter> waiters;
  bool record(const std::string& name) {
    operations.push_back(name);
    return name != failing;
  }

  std::string label_;
  std::optional<std::string> url_;
};

}  // namespace tamzo::testing
