#include "shell/argument_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace tamzo::shell {
namespace {

using namespace std::chrono_literals;

// Calls the reader delivered, in delivery order; waits for them with a bound.
class Delivered {
 public:
  void add(Invocation invocation) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(invocation));
    changed_.notify_all();
  }

  std::vector<Invocation> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 60s, [&] { return calls_.size() >= count; })) << "delivered " << calls_.size();
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Invocation> calls_;
};

CallText call_text(std::string command, std::string args, Responder responder = {}) {
  return CallText{std::move(command), std::move(args), nullptr, nullptr, std::move(responder)};
}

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
  ArgumentReader reader([&](Invocation invocation) {
    if (std::exchange(first, false)) {
      first_taken.set_value();
      released.wait();
    }
    delivered.add(std::move(invocation));
  });

  reader.push(call_text("huge", many_keys(300'000)));
  ASSERT_EQ(first_taken.get_future().wait_for(60s), std::future_status::ready);
  // The reader is busy with the first call; later calls are only queued.
  reader.push(call_text("second", R"({"n":2})"));
  reader.push(call_text("third", R"({"n":3})"));
  release.set_value();

  auto calls = delivered.wait_for(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].command, "huge");
  EXPECT_EQ(calls[1].command, "second");
  EXPECT_EQ(calls[2].command, "third");
  ASSERT_EQ(calls[0].args.size(), 300'001u);
  EXPECT_EQ(calls[0].args.begin().key(), "first");
  EXPECT_EQ((--calls[0].args.end()).key(), "k299999");
  EXPECT_EQ(calls[2].args["n"], 3);
}

TEST(ArgumentReader, UnreadableArgumentsAreRefusedAsPlainText) {
  Delivered delivered;
  ArgumentReader reader([&](Invocation invocation) { delivered.add(std::move(invocation)); });
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  const char* unreadable[] = {"{", "[1,]", "{} {}", "", "{\"a\":\"\xff\"}", too_deep.c_str()};

  std::vector<std::future<Reply>> replies;
  for (const char* text : unreadable) {
    auto answer = std::make_shared<std::promise<Reply>>();
    replies.push_back(answer->get_future());
    reader.push(call_text("test_echo", text, Responder([answer](Reply reply) { answer->set_value(reply); })));
  }
  reader.push(call_text("after", "{}"));

  ASSERT_EQ(delivered.wait_for(1).size(), 1u);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i].wait_for(60s), std::future_status::ready) << unreadable[i];
    const Reply reply = replies[i].get();
    EXPECT_EQ(reply.kind, Reply::Kind::refusal) << unreadable[i];
    EXPECT_NE(reply.payload.find("test_echo"), std::string::npos) << reply.payload;
  }
  EXPECT_EQ(delivered.wait_for(1)[0].command, "after");
}

}  // namespace
}  // namespace tamzo::shell
