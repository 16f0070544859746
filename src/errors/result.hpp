#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "errors/codes.hpp"

namespace tamzo {

// A value or the BridgeError that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  // Asio's co_spawn, awaitable operators and with_timeout hold a default
  // value until a task finishes; a finished task never answers with it.
  Result() : state_(std::in_place_index<1>, errors::internal_error) {}
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(BridgeError error) : state_(std::in_place_index<1>, error) {}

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

  const BridgeError& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, BridgeError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(BridgeError error) : error_(error), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const BridgeError& error() const {
    assert(failed_);
    return error_;
  }

 private:
  BridgeError error_ = errors::internal_error;
  bool failed_ = false;
};

}  // namespace tamzo
