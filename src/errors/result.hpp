#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "errors/codes.hpp"
#include "errors/value_or.hpp"

namespace tamzo {

// A value or the BridgeError that prevented it.
template <class T>
class [[nodiscard]] Result : public errors::ValueOr<T, BridgeError> {
  using Base = errors::ValueOr<T, BridgeError>;

 public:
  // Asio's co_spawn, awaitable operators and with_timeout hold a default
  // value until a task finishes; a finished task never answers with it.
  Result() : Base(std::in_place_index<1>, errors::internal_error) {}
  Result(T value) : Base(std::in_place_index<0>, std::move(value)) {}
  Result(BridgeError error) : Base(std::in_place_index<1>, error) {}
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
