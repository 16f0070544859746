#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tamzo::gateway::operation {

// A decoded record or the reader's refusal. Refusals are plain text for the
// shell's argument error, not BridgeErrors: the page does not interpret them.
template <class T>
class [[nodiscard]] DecodeResult {
 public:
  DecodeResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  static DecodeResult failure(std::string message) { return DecodeResult(std::in_place_index<1>, std::move(message)); }

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  template <std::size_t I, class U>
  DecodeResult(std::in_place_index_t<I> index, U&& v) : state_(index, std::forward<U>(v)) {}

  std::variant<T, std::string> state_;
};

}  // namespace tamzo::gateway::operation
