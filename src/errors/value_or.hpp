#pragma once

#include <cassert>
#include <cstddef>
#include <utility>
#include <variant>

namespace tamzo::errors {

// A value of T or an error of E: what every result type of ours reads alike.
// The result types themselves say how each side is made.
template <class T, class E>
class ValueOr {
 public:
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

  const E& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 protected:
  template <std::size_t I, class U>
  ValueOr(std::in_place_index_t<I> index, U&& v) : state_(index, std::forward<U>(v)) {}

 private:
  std::variant<T, E> state_;
};

}  // namespace tamzo::errors
