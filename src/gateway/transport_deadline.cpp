#include "gateway/transport_deadline.hpp"

#include <mutex>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tamzo::gateway::transport {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Shared with the pending wait, which may outlive the connection.
struct Deadline::State {
  State(const asio::any_io_executor& io, tcp::socket& socket_) : timer(io), socket(&socket_) {}

  // Guards everything below, the timer's calls included: the steps' callers
  // and the wait's handler run on different threads.
  std::mutex mutex;
  asio::steady_timer timer;
  tcp::socket* socket;  // null once the connection is gone
  // The step watched.
  asio::any_io_executor strand;
  std::uint64_t step = 0;  // counts the steps begun
  bool watching = false;
  Clock::time_point at{};
  // The last wait started, and whether it is still pending.
  std::uint64_t wait = 0;
  bool waiting = false;
  Clock::time_point armed{};

  // Mutex held. Starts a wait for the limit when the pending one, if any,
  // would fire after it.
  static void keep_watch(const std::shared_ptr<State>& state) {
    if (!state->waiting || state->at < state->armed) arm(state);
  }

  // Mutex held.
  static void arm(const std::shared_ptr<State>& state) {
    state->armed = state->at;
    state->waiting = true;
    const std::uint64_t wait = ++state->wait;
    state->timer.expires_at(state->at);  // aborts the pending wait, if any
    state->timer.async_wait([state, wait](boost::system::error_code error) { fired(state, wait, error); });
  }

  static void fired(const std::shared_ptr<State>& state, std::uint64_t wait, boost::system::error_code error) {
    std::lock_guard lock(state->mutex);
    // A later wait has taken over, whether this one was aborted or had
    // already fired when it did.
    if (wait != state->wait) return;
    state->waiting = false;
    if (error || !state->watching) return;
    if (Clock::now() < state->at) return arm(state);
    asio::post(state->strand, [state, step = state->step] { expire(state, step); });
  }

  // On the strand of the step that was watched when the wait fired. A step
  // begun since runs on its own strand, where only its own expiry may close
  // the socket.
  static void expire(const std::shared_ptr<State>& state, std::uint64_t step) {
    std::lock_guard lock(state->mutex);
    if (!state->watching || step != state->step || !state->socket) return;
    // The limit moved later while this was on its way, which started a wait
    // for it.
    if (Clock::now() < state->at) return;
    boost::system::error_code ignored;
    state->socket->close(ignored);
  }
};

Deadline::Deadline(const asio::any_io_executor& io, tcp::socket& socket)
    : state_(std::make_shared<State>(io, socket)) {}

Deadline::~Deadline() {
  std::lock_guard lock(state_->mutex);
  state_->socket = nullptr;
  state_->watching = false;
  // A wait left pending would hold its context's work until it fired.
  if (state_->waiting) state_->timer.cancel();
}

Deadline::Step::Step(Deadline& deadline, asio::any_io_executor strand, Clock::time_point at) : state_(deadline.state_) {
  std::lock_guard lock(state_->mutex);
  state_->strand = std::move(strand);
  number_ = ++state_->step;
  state_->watching = true;
  state_->at = at;
  State::keep_watch(state_);
}

Deadline::Step::~Step() {
  std::lock_guard lock(state_->mutex);
  if (state_->step == number_) state_->watching = false;
}

void Deadline::Step::move_to(Clock::time_point at) {
  std::lock_guard lock(state_->mutex);
  if (state_->step != number_) return;
  state_->at = at;
  State::keep_watch(state_);
}

}  // namespace tamzo::gateway::transport
