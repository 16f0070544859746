#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/window.hpp"

namespace tamzo::testing {

// A window whose queries answer what the test set and whose operations are
// recorded; an operation named in `failing` reports failure.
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

  std::optional<bool> focused = true;
  std::optional<bool> maximized = false;
  std::vector<std::string> operations;
  mutable std::vector<std::string> queries;
  std::string failing;

 private:
  bool record(const std::string& name) {
    operations.push_back(name);
    return name != failing;
  }

  std::string label_;
  std::optional<std::string> url_;
};

}  // namespace tamzo::testing
