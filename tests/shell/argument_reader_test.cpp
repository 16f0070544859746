/*
 * Exercises the argument reader and the call intake in front of it. ArgumentReader takes call
 * texts through push and passes each parsed Invocation to a callback on another thread, or an
 * empty optional for a refused call. Delivered collects those results under a mutex so the test
 * thread can wait for them. CallIntake reads small texts inside take and defers larger ones,
 * posting its later work through a callback. HandlingThread queues that work so the test decides
 * when it runs. read_call is the one-shot parse, checked here for repeated keys.
 */
#include "shell/argument_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamzo::shell {
namespace {

using namespace std::chrono_literals;

// What the reader delivered, in delivery order (nothing for a refused call);
// waits for it with a bound.
class Delivered {
 public:
  // Called on the reader's thread; notify_all wakes a wait_for blocked on the test thread.
  void add(std::optional<Invocation> invocation) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(invocation));
    changed_.notify_all();
  }

  // Returns a copy of everything delivered once count results are in. After 60 s it records a test
  // failure but still returns what it has, so callers check the size themselves.
  std::vector<std::optional<Invocation>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 60s, [&] { return calls_.size() >= count; })) << "delivered " << calls_.size();
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<Invocation>> calls_;
};

// Builds a call with no window and no page; the responder defaults to empty for tests that never
// read the answer.
CallText call_text(std::string command, std::string args, Responder responder = {}) {
  return CallText{std::move(command), std::move(args), nullptr, nullptr, std::move(responder)};
}

// Builds an object with count + 1 keys: "first", then k0 through k(count-1). For example,
// many_keys(2) gives {"first":true,"k0":0,"k1":1}.
std::string many_keys(std::size_t count) {
  std::string text = R"({"first":true)";
  for (std::size_t i = 0; i < count; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

TEST(ArgumentReader, DeliversInOrderOfArrivalWithoutHoldingUpTheCaller) {
  Delivered delivered;
  std::promise<void> first_taken;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool first = true;
  // The first callback signals that delivery has begun, then blocks the reader's thread until
  // release, so every later call must wait behind it.
  ArgumentReader reader([&](std::optional<Invocation> invocation) {
    if (std::exchange(first, false)) {
      first_taken.set_value();
      released.wait();
    }
    delivered.add(std::move(invocation));
  });

  // many_keys(300'000) yields 300,001 keys, the last being k299999; the checks below use both ends
  // to show the object arrived whole and in order.
  reader.push(call_text("huge", many_keys(300'000)));
  ASSERT_EQ(first_taken.get_future().wait_for(60s), std::future_status::ready);
  // The reader is busy with the first call; later calls are only queued.
  reader.push(call_text("second", R"({"n":2})"));
  reader.push(call_text("third", R"({"n":3})"));
  // Only now can the first delivery finish; had either push above blocked on the busy reader, the
  // test would have hung before reaching this line.
  release.set_value();

  auto calls = delivered.wait_for(3);
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) ASSERT_TRUE(call.has_value());
  EXPECT_EQ(calls[0]->command, "huge");
  EXPECT_EQ(calls[1]->command, "second");
  EXPECT_EQ(calls[2]->command, "third");
  // 300,000 generated keys plus "first" make 300,001; the first and last keys show insertion order
  // is kept.
  ASSERT_EQ(calls[0]->args.size(), 300'001u);
  EXPECT_EQ(calls[0]->args.begin().key(), "first");
  EXPECT_EQ((--calls[0]->args.end()).key(), "k299999");
  EXPECT_EQ(calls[2]->args["n"], 3);
}

TEST(ArgumentReader, UnreadableArgumentsAreRefusedAsPlainText) {
  Delivered delivered;
  ArgumentReader reader([&](std::optional<Invocation> invocation) { delivered.add(std::move(invocation)); });
  // 129 opening brackets then 129 closing ones: balanced, but nested deeper than the reader
  // accepts.
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  // A NUL byte ends nothing: the text after it still counts.
  const std::string after_nul = std::string(R"({"a":1})") + '\0' + R"({"b":2})";
  // In order: an unclosed object, a trailing comma, two top-level values, empty text, a byte that
  // is never valid UTF-8 inside a string, excess nesting, and two objects joined by a NUL.
  const std::string unreadable[] = {"{", "[1,]", "{} {}", "", "{\"a\":\"\xff\"}", too_deep, after_nul};

  std::vector<std::future<Reply>> replies;
  for (const std::string& text : unreadable) {
    // The promise sits in a shared_ptr so the Responder's callback can keep it alive after this
    // loop iteration ends.
    auto answer = std::make_shared<std::promise<Reply>>();
    replies.push_back(answer->get_future());
    reader.push(call_text("test_echo", text, Responder([answer](Reply reply) { answer->set_value(reply); })));
  }
  // A good call after all the refusals shows that a refusal does not stop the reader.
  reader.push(call_text("after", "{}"));

  // Each refusal still delivers an empty optional, so the count is the seven bad texts plus the
  // last call.
  auto calls = delivered.wait_for(replies.size() + 1);
  ASSERT_EQ(calls.size(), replies.size() + 1);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_FALSE(calls[i].has_value()) << unreadable[i];
    ASSERT_EQ(replies[i].wait_for(60s), std::future_status::ready) << unreadable[i];
    const Reply reply = replies[i].get();
    EXPECT_EQ(reply.kind, Reply::Kind::refusal) << unreadable[i];
    // The refusal is plain text and names the command it refused.
    EXPECT_NE(reply.payload.find("test_echo"), std::string::npos) << reply.payload;
  }
  ASSERT_TRUE(calls.back().has_value());
  EXPECT_EQ(calls.back()->command, "after");
}

TEST(ArgumentReader, KeysGivenTwiceAreNotedForTheRecordsThatRefuseThem) {
  // Keys are repeated at two depths: voice_allowed inside context, and id at the top level.
  auto call =
      read_call(call_text("test_echo", R"({"context":{"voice_allowed":true,"voice_allowed":false},"id":1,"id":2})"));
  ASSERT_TRUE(call);
  // The last value stands; where the repetitions were is kept beside it.
  EXPECT_EQ(json::write(call->args), R"({"context":{"voice_allowed":false},"id":2})");
  // repeated_keys holds one slash path from the root per repeated key, here /context/voice_allowed
  // then /id.
  std::vector<std::string> places;
  for (const auto& place : call->repeated_keys) places.push_back(place.to_string());
  EXPECT_EQ(places, (std::vector<std::string>{"/context/voice_allowed", "/id"}));
}

// The handling thread of a CallIntake, played by the test's own thread: what
// the intake posts back waits in a queue until the test runs it.
class HandlingThread {
 public:
  // The closure is only queued here, never run; run_until runs it later on the test's thread.
  void post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
    changed_.notify_all();
  }

  // Runs posted closures until `done` holds; false when nothing came within the bound.
  bool run_until(const std::function<bool()>& done) {
    // done is checked before each wait, so a condition that is already true returns at once
    // without running any posted work.
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, 60s, [&] { return !posted_.empty(); })) return false;
      auto work = std::move(posted_.front());
      posted_.pop_front();
      // The lock is released before running, so the closure can post further work without
      // deadlocking on mutex_.
      lock.unlock();
      work();
    }
    return true;
  }

  bool idle() {
    std::lock_guard lock(mutex_);
    return posted_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
};

// thread and handled are declared before intake, so they are built before it and destroyed after
// it, keeping the lambdas' captured this valid.
struct Intake {
  HandlingThread thread;
  std::vector<std::string> handled;
  // The first callback is how the intake posts work to its handling thread; the second receives
  // each accepted call and records its command name.
  CallIntake intake{[this](std::function<void()> work) { thread.post(std::move(work)); },
                    [this](Invocation call) { handled.push_back(call.command); }};
};

TEST(CallIntake, SmallArgumentsAreReadAtOnceWhenNothingIsWithTheReader) {
  Intake fixture;
  // With nothing pending, both calls are handled inside take, before it returns, and nothing is
  // posted.
  fixture.intake.take(call_text("small", R"({"n":1})"));
  fixture.intake.take(
      call_text("at_the_limit", R"({"s":")" + std::string(CallIntake::read_here_limit - 8, 'x') + "\"}"));
  EXPECT_EQ(fixture.handled, (std::vector<std::string>{"small", "at_the_limit"}));
  EXPECT_TRUE(fixture.thread.idle());

  // Unreadable but small: refused at once, as the reader would.
  std::optional<Reply> refusal;
  // The responder runs before take returns, so refusal is already set when checked.
  fixture.intake.take(call_text("test_echo", "{", Responder([&](Reply reply) { refusal = reply; })));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->kind, Reply::Kind::refusal);
  EXPECT_NE(refusal->payload.find("test_echo"), std::string::npos) << refusal->payload;
  EXPECT_EQ(fixture.handled.size(), 2u);
}

TEST(CallIntake, CallsBehindOneWithTheReaderKeepTheirOrder) {
  Intake fixture;
  // 20,001 keys is over the limit, so this call is deferred and every call after it waits, even
  // the small one.
  fixture.intake.take(call_text("large", many_keys(20'000)));
  fixture.intake.take(call_text("small", R"({"n":2})"));
  // A large call the reader refuses still takes its turn.
  fixture.intake.take(call_text("large_unreadable", many_keys(1'000) + "}"));
  fixture.intake.take(call_text("last", "{}"));
  // Nothing has run yet, because only run_until runs the posted work.
  EXPECT_TRUE(fixture.handled.empty());
  ASSERT_TRUE(fixture.thread.run_until([&] { return fixture.handled.size() == 3; }));
  // The refused call never reaches handled, but the other three keep their order.
  EXPECT_EQ(fixture.handled, (std::vector<std::string>{"large", "small", "last"}));

  // Everything has had its turn: small calls are read at once again.
  ASSERT_TRUE(fixture.thread.run_until([&] { return fixture.thread.idle(); }));
  fixture.intake.take(call_text("again", "{}"));
  // Handled inside take, showing the intake has gone back to reading small calls at once.
  EXPECT_EQ(fixture.handled.back(), "again");
}

}  // namespace
}  // namespace tamzo::shell
