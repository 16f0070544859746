// The per-connection deadline on its own, on a context the test runs by hand:
// when the socket is closed, and what reaches the context's queue.

#include <chrono>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "gateway/transport_deadline.hpp"

namespace tamzo::gateway::transport {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = Deadline::Clock;

struct Connection {
  asio::io_context io;
  asio::any_io_executor strand = asio::make_strand(io);
  tcp::socket socket{io};
  std::optional<Deadline> deadline;

  Connection() {
    socket.open(tcp::v4());
    // The reactor's first look at the new socket reports its state as a
    // handler: out of the way, the tests see only the deadline's own.
    {
      auto busy = asio::make_work_guard(io);
      io.poll();
    }
    io.restart();
    deadline.emplace(io.get_executor(), socket);
  }
};

// Runs the context until nothing is left for it to do, within a bound.
Clock::duration run_out(asio::io_context& io) {
  const auto started = Clock::now();
  io.run_for(10s);
  return Clock::now() - started;
}

// Runs the context one handler at a time until the socket is closed or
// nothing is left to run, within a bound. Returns whether it was closed.
bool run_until_closed(Connection& connection) {
  const auto bound = Clock::now() + 10s;
  while (connection.socket.is_open() && Clock::now() < bound)
    if (connection.io.run_one_until(bound) == 0) break;
  return !connection.socket.is_open();
}

struct ClosingCase {
  const char* name;
  // A step that ended before, with this limit from the start (none when unset).
  std::optional<Clock::duration> earlier_step;
  Clock::duration limit;
  std::optional<Clock::duration> moved_to;  // from the start, once the step has begun
  Clock::duration closes_after;
};

TEST(TransportDeadline, ClosesTheSocketWhenTheLimitOfTheStepWatchedPasses) {
  const ClosingCase cases[] = {
      {"first_step", std::nullopt, 50ms, std::nullopt, 50ms},
      {"after_a_step_with_a_later_limit", 1h, 50ms, std::nullopt, 50ms},
      {"moved_earlier_than_the_pending_wait", std::nullopt, 1h, 50ms, 50ms},
      {"moved_later_while_waiting", std::nullopt, 20ms, 120ms, 120ms},
      {"after_a_step_whose_wait_is_still_pending", 20ms, 120ms, std::nullopt, 120ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection;
    const auto start = Clock::now();
    if (c.earlier_step) {
      Deadline::Step earlier(*connection.deadline, connection.strand, start + *c.earlier_step);
    }
    Deadline::Step step(*connection.deadline, connection.strand, start + c.limit);
    if (c.moved_to) step.move_to(start + *c.moved_to);
    EXPECT_TRUE(run_until_closed(connection));
    EXPECT_GE(Clock::now() - start, c.closes_after);
  }
}

// What a call on a kept connection does to its deadline: each call watches
// its request until the total limit, then its answer until the sooner read
// limit, each later than the previous call's. Ending one step and beginning
// the next must leave the pending wait alone: an aborted wait is a handler
// for an idle worker to wake up and run.
TEST(TransportDeadline, StepsWithLaterLimitsHandNothingToTheContext) {
  Connection connection;
  { Deadline::Step connecting(*connection.deadline, connection.strand, Clock::now() + 3s); }
  // A limit sooner than the pending wait is the one case that re-arms: the
  // wait it aborts is the one handler, and the wait armed instead stays the
  // only one pending.
  { Deadline::Step sooner(*connection.deadline, connection.strand, Clock::now() + 1s); }
  EXPECT_EQ(connection.io.poll(), 1u);
  for (int call = 0; call < 5; ++call) {
    Deadline::Step exchange(*connection.deadline, connection.strand, Clock::now() + 20s);
    exchange.move_to(Clock::now() + 8s);
  }
  EXPECT_EQ(connection.io.poll(), 0u);
  EXPECT_TRUE(connection.socket.is_open());
}

// The wait has fired for a step and handed the close to the strand, which
// has not run it yet, when the limit changes: the close is re-checked there
// and the new limit holds instead. The new limit lies far enough out that a
// busy machine still changes it in time.
TEST(TransportDeadline, AnExpiryOnItsWayToTheStrandYieldsToALaterLimit) {
  for (const bool next_step : {false, true}) {
    SCOPED_TRACE(next_step ? "the step ended and the next began" : "the step moved its limit later");
    Connection connection;
    const auto start = Clock::now();
    std::optional<Deadline::Step> first;
    first.emplace(*connection.deadline, connection.strand, start + 20ms);
    ASSERT_EQ(connection.io.run_one_for(10s), 1u);  // the wait's handler
    std::optional<Deadline::Step> second;
    if (next_step) {
      first.reset();
      second.emplace(*connection.deadline, connection.strand, start + 1s);
    } else {
      first->move_to(start + 1s);
    }
    connection.io.poll();  // the close reaches the strand
    EXPECT_TRUE(connection.socket.is_open());
    EXPECT_TRUE(run_until_closed(connection));
    EXPECT_GE(Clock::now() - start, 1s);
  }
}

// Going with the connection, the deadline aborts its pending wait, which would
// otherwise hold the context's work until it fired, and never touches the
// socket again.
TEST(TransportDeadline, LeavesNoWaitBehindWhenItGoes) {
  Connection connection;
  { Deadline::Step exchange(*connection.deadline, connection.strand, Clock::now() + 1h); }
  connection.deadline.reset();
  EXPECT_LT(run_out(connection.io), 5s);
  EXPECT_TRUE(connection.io.stopped());
  EXPECT_TRUE(connection.socket.is_open());
}

}  // namespace
}  // namespace tamzo::gateway::transport
