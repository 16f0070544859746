#pragma once

#include <string_view>

namespace tamzo {

// A failure reported to the page: one static snake_case code and nothing else.
// Each layer maps what it meets to one of errors/codes.hpp once, at its edge.
class BridgeError {
 public:
  // Codes are static texts, so the error never owns memory.
  constexpr explicit BridgeError(const char* code) noexcept : code_(code) {}

  constexpr std::string_view code() const noexcept { return code_; }

  friend bool operator==(const BridgeError& a, const BridgeError& b) noexcept { return a.code() == b.code(); }

 private:
  const char* code_;
};

}  // namespace tamzo
