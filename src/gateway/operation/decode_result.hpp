#pragma once

#include <string>
#include <utility>
#include <variant>

#include "errors/value_or.hpp"

namespace tamzo::gateway::operation {

// A decoded record or the reader's refusal. Refusals are plain text for the
// shell's argument error, not BridgeErrors: the page does not interpret them.
template <class T>
class [[nodiscard]] DecodeResult : public errors::ValueOr<T, std::string> {
  using Base = errors::ValueOr<T, std::string>;

 public:
  DecodeResult(T value) : Base(std::in_place_index<0>, std::move(value)) {}
  static DecodeResult failure(std::string message) { return DecodeResult(std::in_place_index<1>, std::move(message)); }

 private:
  DecodeResult(std::in_place_index_t<1> index, std::string message) : Base(index, std::move(message)) {}
};

}  // namespace tamzo::gateway::operation
