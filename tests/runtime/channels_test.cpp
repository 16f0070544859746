/*
 * Tests three coordination primitives on a multi-threaded Runtime. Watch keeps a latest value and
 * a version that each publish raises by one. Tasks wait for a version newer than one they hold,
 * either directly or through a WatchReceiver that remembers what it has seen. Oneshot pairs a
 * sender and a receiver for one value, and the receiver is told when the sender is gone. Notify
 * wakes its waiters one at a time in arrival order and keeps one permit when nobody is waiting.
 * Each primitive is also checked for what a cancelled or timed-out wait leaves behind.
 */
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/timing.hpp"
#include "runtime/watch.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tamzo::runtime::testing {
namespace {

// ---- Watch ---------------------------------------------------------------

// A value that tells who published it and how many times that publisher had
// published before.
struct Stamp {
  // -1 marks a Stamp that no publisher set; follow rejects a negative publisher.
  int publisher = -1;
  int sequence = -1;
};

TEST(Watch, ManyPublishersAndWaitersSeeOnlyNewerValues) {
  Runtime rt(4, 1);
  Watch<Stamp> watch;
  constexpr int publisher_count = 4;
  constexpr int per_publisher = 300;
  // Starting from version 0, the 4 × 300 publishes end at version 1200.
  constexpr std::uint64_t event_total = publisher_count * per_publisher;

  // Each waiter follows the versions until the last one and checks that
  // versions only grow and that no publisher's sequence goes backwards.
  auto follow = [&]() -> Task<bool> {
    std::uint64_t seen = 0;
    std::vector<int> last(publisher_count, -1);
    bool consistent = true;
    while (seen < event_total) {
      // Waits for any version above seen. The check only asks for a larger version, so waiters may
      // skip publishes in between.
      auto next = co_await watch.next_snapshot(seen);
      consistent = consistent && next.version > seen && next.version <= event_total;
      const Stamp stamp = next.value;
      // Each publisher publishes its sequences in increasing order, so a later version from the
      // same publisher never carries a smaller sequence.
      consistent = consistent && stamp.publisher >= 0 && stamp.sequence >= last[stamp.publisher];
      last[stamp.publisher] = stamp.sequence;
      seen = next.version;
    }
    co_return consistent;
  };
  std::vector<std::future<Settled<bool>>> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.push_back(start(rt, follow()));
  }
  std::vector<std::thread> publishers;
  for (int publisher = 0; publisher < publisher_count; ++publisher) {
    // Plain threads rather than tasks, so publish is called from outside the runtime's workers and
    // at the same time as the waiters run.
    publishers.emplace_back([&watch, publisher] {
      for (int sequence = 0; sequence < per_publisher; ++sequence) {
        watch.publish(Stamp{publisher, sequence});
      }
    });
  }
  for (std::thread& publisher : publishers) {
    publisher.join();
  }
  for (auto& waiter : waiters) {
    ASSERT_TRUE(ready_within(waiter));
    EXPECT_TRUE(take(waiter));
  }
  EXPECT_EQ(watch.version(), event_total);
  // The last publish ends some publisher's loop, so whichever publisher it was, its sequence is
  // 299.
  EXPECT_EQ(watch.borrow().sequence, per_publisher - 1);
}

TEST(Watch, ChangedReturnsAtOnceWhenANewerVersionIsThere) {
  Runtime rt(2, 1);
  Watch<std::string> watch("first");
  watch.publish("second");
  watch.publish("third");
  // The constructor's value is version 0 and the two publishes make versions 1 and 2. Waits from 0
  // or from 1 therefore return at once with the latest value.
  EXPECT_EQ(finish(rt, watch.changed(0)), "third");
  EXPECT_EQ(finish(rt, watch.changed(1)), "third");
  EXPECT_EQ(watch.snapshot().version, 2u);
}

TEST(Watch, ACancelledWaitLeavesNoTraceAndLaterWaitsWork) {
  Runtime rt(2, 1);
  Watch<int> watch(0);
  // A wait that timed out must not stay registered; the later wait below must still get the next
  // publish.
  EXPECT_FALSE(finish(rt, with_timeout(10ms, watch.changed(0))));
  auto waiter = start(rt, watch.changed(0));
  watch.publish(5);
  ASSERT_TRUE(ready_within(waiter));
  EXPECT_EQ(take(waiter), 5);
}

TEST(Watch, ReceiverCountsTheValueAtSubscriptionAsSeen) {
  Runtime rt(2, 1);
  Watch<int> watch(1);
  watch.publish(2);
  WatchReceiver<int> receiver = watch.subscribe();
  // Subscribing after one publish records version 1 as seen, so nothing counts as changed and
  // changed() times out.
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_EQ(receiver.borrow(), 2);
  EXPECT_FALSE(finish(rt, with_timeout(10ms, receiver.changed())));

  watch.publish(3);
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_EQ(finish(rt, receiver.changed()), 3);
  EXPECT_FALSE(receiver.has_changed());
  // changed() moved the receiver's seen version to 2, the version that carried the value 3.
  EXPECT_EQ(receiver.seen_version(), 2u);
}

TEST(Watch, WaitsFailOnceTheWatchIsGone) {
  Runtime rt(2, 1);
  auto watch = std::make_unique<Watch<int>>(0);
  WatchReceiver<int> receiver = watch->subscribe();
  auto pending = start(rt, watch->changed(0));
  auto through_receiver = start(rt, receiver.changed());
  // Parked or not yet started, both waits see the watch gone.
  watch.reset();
  for (auto* future : {&pending, &through_receiver}) {
    ASSERT_TRUE(ready_within(*future));
    const Settled<int> settled = future->get();
    // Index 1 of Settled holds the failure. Each wait must end there with broken_pipe instead of
    // completing with a value.
    ASSERT_EQ(settled.index(), 1u) << "a wait on a destroyed watch completed";
    EXPECT_EQ(std::get<1>(settled).code, boost::asio::error::broken_pipe);
  }
  // A wait started after the watch is gone fails too; through finish the failure arrives as a
  // thrown system_error.
  EXPECT_THROW(finish(rt, receiver.changed()), boost::system::system_error);
}

// ---- Oneshot -------------------------------------------------------------

TEST(Oneshot, DeliversOrReportsTheSenderGone) {
  enum class Step { send, drop_sender };
  struct Case {
    const char* name;
    bool receiver_waits_first;
    Step step;
    std::optional<int> expected;
  };
  // Covers both orders of send and receive, each with a real value and with the sender dropped.
  const Case cases[] = {
      {"sent before the receive", false, Step::send, 7},
      {"sent to a waiting receiver", true, Step::send, 7},
      {"sender dropped before the receive", false, Step::drop_sender, std::nullopt},
      {"sender dropped under a waiting receiver", true, Step::drop_sender, std::nullopt},
  };
  Runtime rt(2, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = make_oneshot<int>();
    std::future<Settled<std::optional<int>>> received;
    if (c.receiver_waits_first) {
      received = start(rt, receiver.receive());
    }
    if (c.step == Step::send) {
      EXPECT_TRUE(sender.send(7));
    } else {
      // Moving the sender into a local that ends at the brace drops it, so the receiver reads
      // nullopt.
      OneshotSender<int> dropped = std::move(sender);
    }
    if (!c.receiver_waits_first) {
      received = start(rt, receiver.receive());
    }
    ASSERT_TRUE(ready_within(received));
    EXPECT_EQ(take(received), c.expected);
  }
}

TEST(Oneshot, SendsOnceAndOnlyToALiveReceiver) {
  auto [sender, receiver] = make_oneshot<std::string>();
  EXPECT_TRUE(sender.receiver_alive());
  EXPECT_TRUE(sender.send("one"));
  // A oneshot sends only once: the second send is refused, and the receiver keeps the first value.
  EXPECT_FALSE(sender.send("two"));
  EXPECT_EQ(receiver.try_receive(), "one");
  // try_receive takes the value out, so a second call finds nothing.
  EXPECT_EQ(receiver.try_receive(), std::nullopt);

  auto [lonely, gone] = make_oneshot<int>();
  { OneshotReceiver<int> dropped = std::move(gone); }
  // Dropping the receiver is visible to the sender, which then refuses to send.
  EXPECT_FALSE(lonely.receiver_alive());
  EXPECT_FALSE(lonely.send(1));
}

TEST(Oneshot, ACancelledReceiveLeavesTheValueForTheNextOne) {
  Runtime rt(2, 1);
  auto [sender, receiver] = make_oneshot<int>();
  // A receive cancelled by a timeout before any send must leave the channel usable.
  EXPECT_FALSE(finish(rt, with_timeout(10ms, receiver.receive())));

  // Handed the value, then cancelled before resuming: the value stays.
  Cancellable<std::optional<int>> cancelled(rt, receiver.receive());
  cancelled.cancel_after([&, &sender = sender] { EXPECT_TRUE(sender.send(4)); });
  ASSERT_TRUE(ready_within(cancelled.result));
  EXPECT_TRUE(aborted(cancelled.result.get()));
  // The value handed to the cancelled receive was kept, so the next receive gets 4.
  EXPECT_EQ(finish(rt, receiver.receive()), 4);
}

// ---- Notify --------------------------------------------------------------

TEST(Notify, ANotifyWithNobodyWaitingIsRememberedOnce) {
  Runtime rt(2, 1);
  Notify notify;
  notify.notify_one();
  notify.notify_one();
  notify.notify_one();
  // The one stored permit lets this wait finish at once.
  EXPECT_TRUE(finish(rt, with_timeout(kBound, notify.notified())));
  // Three notifies made one permit, not three.
  EXPECT_FALSE(finish(rt, with_timeout(10ms, notify.notified())));
}

TEST(Notify, EachNotifyWakesOneWaiterInArrivalOrder) {
  Runtime rt(4, 1);
  Notify notify;
  std::atomic<int> woken{0};
  std::atomic<int> first_woken{0};
  auto wait = [&](int who) -> Task<void> {
    co_await notify.notified();
    int none = 0;
    // compare_exchange from 0 keeps only the id of the first waiter to resume.
    first_woken.compare_exchange_strong(none, who);
    ++woken;
  };
  auto first = start(rt, wait(1));
  ASSERT_TRUE(eventually([&] { return notify.waiting() == 1; }));
  auto second = start(rt, wait(2));
  ASSERT_TRUE(eventually([&] { return notify.waiting() == 2; }));

  // The notify comes from a separate thread, joined before the checks, so it is issued from
  // outside the workers.
  std::thread([&] { notify.notify_one(); }).join();
  ASSERT_TRUE(ready_within(first));
  EXPECT_EQ(first_woken.load(), 1);
  // One notify woke exactly one waiter, the earlier one, and the other is still parked.
  EXPECT_EQ(notify.waiting(), 1u);
  EXPECT_EQ(woken.load(), 1);
  notify.notify_one();
  ASSERT_TRUE(ready_within(second));
  EXPECT_EQ(woken.load(), 2);
}

TEST(Notify, AWakeUpHandedToACancelledWaiterIsNotLost) {
  Runtime rt(2, 1);
  Notify notify;
  Cancellable<void> cancelled(rt, notify.notified());
  ASSERT_TRUE(eventually([&] { return notify.waiting() == 1; }));
  // The notify comes during the cancellation, so the wake-up can go to a waiter that is being
  // cancelled.
  cancelled.cancel_after([&] { notify.notify_one(); });
  ASSERT_TRUE(ready_within(cancelled.result));
  EXPECT_TRUE(aborted(cancelled.result.get()));
  // The wake-up came back as a remembered permit.
  EXPECT_TRUE(finish(rt, with_timeout(kBound, notify.notified())));
}

}  // namespace
}  // namespace tamzo::runtime::testing
