// The loop that keeps a realtime subscription connected to the gateway's
// WebSocket, and the read loop of one connection with its epochs and held
// events.

#include <algorithm>
#include <deque>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "gateway/transport_headers.hpp"
#include "integrations/native_integrations.hpp"
#include "integrations/realtime.hpp"
#include "integrations/realtime_socket.hpp"
#include "runtime/select.hpp"
#include "runtime/timing.hpp"

namespace tamzo::integrations {
namespace {

using realtime::Frame;
using runtime::Clock;
using shell::Delivery;

// Host and port as the handshake's Host header names them.
std::string host_header(const url::Url& endpoint) {
  std::string host = endpoint.host().value_or("");
  if (auto port = endpoint.port()) host += ":" + std::to_string(*port);
  return host;
}

runtime::Task<void> sleep_until(Clock::time_point at) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, at);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

bool closes_a_chat(const json::Json& event) {
  const auto& type = event["type"].get_ref<const std::string&>();
  return type == "conversation.removed" || type == "conversation.closed";
}

}  // namespace

shell::Delivery NativeIntegrations::offer(Subscriber& subscriber, realtime::DesktopEvent event) {
  return realtime::offer(*subscriber.window, subscriber.channel, subscriber.scope, std::move(event));
}

bool NativeIntegrations::still_wanted(const Subscriber& subscriber) const {
  return subscriber.session->scope_is_current(subscriber.scope) && realtime::local_window(*subscriber.window);
}

runtime::Task<void> NativeIntegrations::follow(Subscriber& subscriber) {
  std::chrono::milliseconds delay = limits_.first_backoff;
  // Set when a 401 at the handshake led to a refresh; cleared by every
  // connection that opens. A second 401 before then pauses instead.
  bool refresh_tried = false;
  for (;;) {
    if (!still_wanted(subscriber)) co_return;
    const Attempt attempt = co_await connect_and_read(subscriber, refresh_tried);
    if (attempt == Attempt::must_end) co_return;
    if (attempt == Attempt::renewed) continue;  // at once, without a status
    if (attempt == Attempt::lost) delay = limits_.first_backoff;
    // The pause. The connection, if any, is gone by now. A page with no room
    // for the status misses it: the next connection's "reconcile" tells it
    // where things stand.
    if (offer(subscriber, realtime::Status{realtime::State::reconnecting}) == Delivery::gone) co_return;
    co_await runtime::sleep(delay);
    delay = std::min(delay * 2, limits_.backoff_cap);
  }
}

runtime::Task<NativeIntegrations::Attempt> NativeIntegrations::connect_and_read(Subscriber& subscriber,
                                                                                bool& refresh_tried) {
  auto lease = co_await subscriber.session->lease();
  if (!lease) co_return Attempt::failed;
  auto endpoint = subscriber.session->transport().socket();
  if (!endpoint) co_return Attempt::failed;
  std::string authorization = "Bearer " + lease->access_token;
  // A token that a header cannot carry is never sent.
  if (!gateway::transport::is_visible_header_value(authorization)) co_return Attempt::failed;

  realtime::GatewaySocket socket(co_await boost::asio::this_coro::executor, *endpoint, Clock::now() + limits_.connect,
                                 host_header(endpoint->endpoint), endpoint->endpoint.path(), std::move(authorization));
  const Frame::Kind opened = co_await opening(socket);
  if (opened == Frame::Kind::unauthorized) {
    if (refresh_tried) co_return Attempt::failed;
    refresh_tried = true;
    auto renewed = co_await subscriber.session->refresh(*lease);
    co_return renewed ? Attempt::renewed : Attempt::failed;
  }
  if (opened != Frame::Kind::opened) co_return Attempt::failed;
  refresh_tried = false;
  const ReadEnd end = co_await read_socket(subscriber, socket);
  co_return end == ReadEnd::must_end ? Attempt::must_end : Attempt::lost;
}

runtime::Task<Frame::Kind> NativeIntegrations::opening(realtime::GatewaySocket& socket) {
  auto first = co_await runtime::with_timeout(limits_.connect, socket.next());
  if (!first) co_return Frame::Kind::refused;
  co_return first->kind;
}

runtime::Task<NativeIntegrations::ReadEnd> NativeIntegrations::read_socket(Subscriber& subscriber,
                                                                           realtime::GatewaySocket& socket) {
  auto epoch = new_epoch(subscriber.id);
  if (!epoch) co_return ReadEnd::must_end;
  std::deque<json::Json> held;
  std::uint64_t held_bytes = 0;
  std::uint64_t order = 0;
  bool ready = false;
  // The page has been handed the epoch's "reconcile". While it has no room
  // for it, it is offered again at every turn, and the acknowledgement limit
  // starts only once the page has it.
  bool announced = false;
  Clock::time_point deadline{};
  runtime::WatchReceiver<std::uint64_t> acknowledgements = acknowledged_.subscribe();
  socket.end_after_silence(limits_.silence);

  // Too much to hold, or a page that had no room for what it was sent: the
  // page refreshes its data under a new epoch instead, on the same
  // connection.
  auto start_over = [&] {
    held.clear();
    ready = false;
    held_bytes = 0;
    order = 0;
    announced = false;
    epoch = new_epoch(subscriber.id);
    return epoch.has_value();
  };

  for (;;) {
    if (!still_wanted(subscriber)) co_return ReadEnd::must_end;
    if (!announced) {
      switch (offer(subscriber, realtime::Reconcile{*epoch})) {
        case Delivery::queued:
          announced = true;
          deadline = Clock::now() + limits_.acknowledgement;
          break;
        case Delivery::no_room:
          break;
        case Delivery::gone:
          co_return ReadEnd::must_end;
      }
    }
    // Compared, not awaited: an acknowledgement that came before this loop
    // subscribed counts too.
    if (announced && !ready && acknowledgements.borrow_and_update() == *epoch) {
      ready = true;
      Delivery delivered = offer(subscriber, realtime::Status{realtime::State::connected});
      for (auto& event : held) {
        if (delivered != Delivery::queued) break;
        delivered = offer(subscriber, realtime::Event{*epoch, ++order, std::move(event)});
      }
      held.clear();
      held_bytes = 0;
      if (delivered == Delivery::gone) co_return ReadEnd::must_end;
      if (delivered == Delivery::no_room) {
        if (!start_over()) co_return ReadEnd::must_end;
        continue;
      }
    }

    Frame frame;
    if (ready) {
      // Frames already read are taken without a wait; only an empty queue
      // suspends. The silence limit is the socket's own.
      if (auto arrived = socket.try_next()) {
        frame = std::move(*arrived);
      } else {
        frame = co_await socket.next();
      }
    } else {
      // An announcement the page had no room for is offered again in time,
      // whether or not a frame comes in.
      const Clock::time_point wake = announced ? deadline : Clock::now() + limits_.announce_retry;
      auto woken = co_await runtime::select(runtime::Preference::random, socket.next(), acknowledgements.changed(),
                                            sleep_until(wake));
      switch (woken.index()) {
        case 0:
          frame = std::get<0>(std::move(woken));
          break;
        case 1:
          continue;  // looked at on the next turn
        default:
          if (!announced) continue;
          co_return ReadEnd::lost;  // no acknowledgement in time
      }
    }

    switch (frame.kind) {
      case Frame::Kind::text:
        break;
      case Frame::Kind::binary:
      case Frame::Kind::ping:
      case Frame::Kind::pong:
        continue;
      default:
        co_return ReadEnd::lost;  // close frame, end of stream, failure
    }

    // Sizes are those of the frame's text as received.
    const std::uint64_t length = frame.text.size();
    auto event = realtime::parse_event(frame.text);
    if (!event) continue;
    if (closes_a_chat(*event)) {
      const DesktopContext context = context_for(subscriber.scope);
      if (context.active_chat_id && *context.active_chat_id == (*event)["chat_id"].get_ref<const std::string&>()) {
        cancel_microphone();
      }
    }
    notify(*subscriber.runtime, subscriber.window, subscriber.session, subscriber.scope, subscriber.channel, *event);

    if (ready && length <= max_delivered_bytes) {
      switch (offer(subscriber, realtime::Event{*epoch, ++order, std::move(*event)})) {
        case Delivery::queued:
          continue;
        case Delivery::gone:
          co_return ReadEnd::must_end;
        case Delivery::no_room:
          break;
      }
    } else if (held.size() < max_held_events && length <= max_held_bytes - held_bytes) {
      held.push_back(std::move(*event));
      held_bytes += length;
      continue;
    }
    if (!start_over()) co_return ReadEnd::must_end;
  }
}

}  // namespace tamzo::integrations
