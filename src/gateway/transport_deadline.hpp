#pragma once

// The time limit of whatever step is under way on one gateway connection.

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tamzo::gateway::transport {

// One per connection, for all its steps: connecting, then one exchange after
// another, each from its request to the end of its answer. On expiry it
// closes the socket: every operation then pending or started later fails,
// however the peer's bytes arrive, where a cancel would only stop the one
// operation pending at that instant. The close runs on the strand of the
// step's caller, which issues the socket's operations.
//
// A single timer wait covers many steps, of many exchanges. When it fires
// before the limit (the limit moved later) it waits again; only a limit
// earlier than the pending wait re-arms it; a step that ends leaves its wait
// pending, which fires once, finds no step and stops. Cancelling or
// re-arming a wait hands the aborted one to an idle worker, and waking one
// costs tens of microseconds per call on a machine whose idle processors
// sleep: a call on a kept connection, whose limits lie later than those of
// the call before, touches the timer not at all. A connection thus has at
// most one wait pending, aborted when the connection goes.
class Deadline {
  struct State;

 public:
  using Clock = std::chrono::steady_clock;

  // Watches one step: the limit holds from construction until destruction.
  class Step {
   public:
    // `strand` runs the step and is where the socket is closed on expiry.
    Step(Deadline& deadline, boost::asio::any_io_executor strand, Clock::time_point at);
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    void move_to(Clock::time_point at);

   private:
    std::shared_ptr<State> state_;
    std::uint64_t number_;
  };

  // The timer runs on `io`; `socket` must outlive the deadline.
  Deadline(const boost::asio::any_io_executor& io, boost::asio::ip::tcp::socket& socket);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tamzo::gateway::transport
