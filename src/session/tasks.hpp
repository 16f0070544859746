#pragma once

// Small task helpers of the session service.
//
// Work that must outlive its caller: a refresh token, once sent, is spent, so
// the answer that carries its successor has to be installed even when the
// caller that started the exchange is cancelled meanwhile. Such work runs as a
// task of its own; the caller only waits for its result.

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "errors/result.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"

namespace tamzo::session::detail {

// Asio's task combinators (`||`, time limits) need results that can be made
// empty; a Result cannot, so it crosses them inside an optional.
template <class T>
runtime::Task<std::optional<T>> boxed(runtime::Task<T> task) {
  co_return co_await std::move(task);
}

template <class T>
runtime::Task<void> deliver(runtime::Task<Result<T>> work, runtime::OneshotSender<Result<T>> sender,
                            std::shared_ptr<const void> owner) {
  sender.send(co_await std::move(work));
  owner.reset();
}

// Starts `work` as a detached task on the caller's executor and waits for its
// result. Cancelling the wait leaves `work` running to its end; `owner` (the
// object whose member `work` is) lives at least as long. Should `work` end
// without a result (it threw), the answer is `lost`.
template <class T>
runtime::Task<Result<T>> run_detached(runtime::Task<Result<T>> work, std::shared_ptr<const void> owner,
                                      BridgeError lost) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto [sender, receiver] = runtime::make_oneshot<Result<T>>();
  boost::asio::co_spawn(executor, deliver<T>(std::move(work), std::move(sender), std::move(owner)),
                        boost::asio::detached);
  auto result = co_await receiver.receive();
  if (!result) co_return lost;
  co_return std::move(*result);
}

}  // namespace tamzo::session::detail
