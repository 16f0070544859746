/*
 * Checks Channel, which wraps the messages for one page callback into indexed frames. FakePage
 * records what reaches it and can be set to report the page gone or full. The tests fix the exact
 * frame text, indexes starting at zero and the end frame coming last. They also check that a gone
 * page fails every later call and that a message the page had no room for uses no index. Finally
 * they check that copies of a channel share one counter and how a call argument names a callback
 * id.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/channel.hpp"

namespace tamzo::shell {
namespace {

class FakePage final : public PageTarget {
 public:
  // deliver reports success only, so a full page and a gone page both read as false.
  bool deliver(std::uint64_t callback_id, std::string frame_json) override {
    return offer(callback_id, std::move(frame_json)) == Delivery::queued;
  }
  Delivery offer(std::uint64_t callback_id, std::string frame_json) override {
    std::lock_guard lock(mutex);
    // gone is checked before full, so a page that is both reports gone.
    if (gone) return Delivery::gone;
    if (full) return Delivery::no_room;
    frames.emplace_back(callback_id, std::move(frame_json));
    return Delivery::queued;
  }
  std::mutex mutex;
  bool gone = false;
  bool full = false;
  std::vector<std::pair<std::uint64_t, std::string>> frames;
};

TEST(Channel, FramesCarryIndexesFromZeroAndEndLast) {
  auto page = std::make_shared<FakePage>();
  // 7 is the callback id that every frame must carry.
  Channel channel(page, 7);
  json::OrderedJson first{{"type", "reconcile"}, {"epoch", 1}};
  EXPECT_TRUE(channel.send(first));
  EXPECT_TRUE(channel.send(json::OrderedJson{{"z", 1}, {"a", 2}}));
  EXPECT_TRUE(channel.end());

  ASSERT_EQ(page->frames.size(), 3u);
  for (const auto& [id, frame] : page->frames) EXPECT_EQ(id, 7u);
  // Indexes start at 0 and the end frame takes the next one, here 2.
  EXPECT_EQ(page->frames[0].second, R"({"index":0,"message":{"type":"reconcile","epoch":1}})");
  // The message's own key order is kept.
  EXPECT_EQ(page->frames[1].second, R"({"index":1,"message":{"z":1,"a":2}})");
  EXPECT_EQ(page->frames[2].second, R"({"index":2,"end":true})");
}

TEST(Channel, FailsForGoodOnceThePageIsGone) {
  auto page = std::make_shared<FakePage>();
  Channel channel(page, 1);
  EXPECT_TRUE(channel.send(json::OrderedJson("a")));
  page->gone = true;
  EXPECT_FALSE(channel.send(json::OrderedJson("b")));
  page->gone = false;  // a page that comes back is a new document: still refused
  EXPECT_FALSE(channel.send(json::OrderedJson("c")));
  EXPECT_FALSE(channel.end());
  EXPECT_EQ(page->frames.size(), 1u);
}

TEST(Channel, AMessageThePageHasNoRoomForIsDroppedAndTheNextTakesItsIndex) {
  auto page = std::make_shared<FakePage>();
  Channel channel(page, 1);
  EXPECT_EQ(channel.offer_text("1"), Delivery::queued);
  page->full = true;
  // A dropped message uses no index: "2" and 3 are lost, and "4" below takes index 1.
  EXPECT_EQ(channel.offer_text("2"), Delivery::no_room);
  // send returns false for no_room just as it does for gone.
  EXPECT_FALSE(channel.send(json::OrderedJson(3)));
  page->full = false;
  EXPECT_EQ(channel.offer_text("4"), Delivery::queued);
  page->gone = true;
  EXPECT_EQ(channel.offer_text("5"), Delivery::gone);
  page->gone = false;
  // Once it has seen gone, the channel stays gone even after the page stops reporting it; only "1"
  // and "4" ever arrived.
  EXPECT_EQ(channel.offer_text("6"), Delivery::gone);
  ASSERT_EQ(page->frames.size(), 2u);
  EXPECT_EQ(page->frames[0].second, R"({"index":0,"message":1})");
  EXPECT_EQ(page->frames[1].second, R"({"index":1,"message":4})");
}

TEST(Channel, NothingIsSentAfterTheEnd) {
  auto page = std::make_shared<FakePage>();
  Channel channel(page, 1);
  EXPECT_TRUE(channel.end());
  // After the end frame, both send and a second end fail, leaving only that frame.
  EXPECT_FALSE(channel.send(json::OrderedJson(1)));
  EXPECT_FALSE(channel.end());
  EXPECT_EQ(page->frames.size(), 1u);
}

TEST(Channel, CopiesShareOneSequenceAcrossThreads) {
  auto page = std::make_shared<FakePage>();
  Channel channel(page, 3);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    // Each thread sends through its own copy of the channel; 4 threads of 50 sends make 200
    // frames.
    senders.emplace_back([copy = channel]() mutable {
      for (int n = 0; n < 50; ++n) copy.send(json::OrderedJson(n));
    });
  }
  for (auto& sender : senders) sender.join();
  ASSERT_EQ(page->frames.size(), 200u);
  // Indexes must appear in delivery order, 0 to 199, so giving out an index and offering its frame
  // must not interleave between copies.
  for (std::size_t i = 0; i < page->frames.size(); ++i) {
    auto frame = json::parse(page->frames[i].second);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["index"], i);
  }
}

TEST(Channel, ArgumentNamesACallback) {
  struct Case {
    const char* name;
    json::OrderedJson argument;
    std::optional<std::uint64_t> id;
  };
  // The argument must be a string of "__CHANNEL__:" followed by digits only, within 64 bits.
  // Signs, spaces, trailing text, another prefix and non-string values are all rejected.
  const Case cases[] = {
      {"ordinary", "__CHANNEL__:12", 12},
      {"zero", "__CHANNEL__:0", 0},
      {"largest", "__CHANNEL__:18446744073709551615", 18446744073709551615ull},
      {"too_large", "__CHANNEL__:18446744073709551616", std::nullopt},
      {"no_id", "__CHANNEL__:", std::nullopt},
      {"negative", "__CHANNEL__:-1", std::nullopt},
      {"trailing_text", "__CHANNEL__:12x", std::nullopt},
      {"leading_space", "__CHANNEL__: 12", std::nullopt},
      {"other_prefix", "__CALLBACK__:12", std::nullopt},
      {"number", 12, std::nullopt},
      {"null", nullptr, std::nullopt},
  };
  auto page = std::make_shared<FakePage>();
  for (const auto& c : cases) {
    auto channel = Channel::from_argument(c.argument, page);
    ASSERT_EQ(channel.has_value(), c.id.has_value()) << c.name;
    if (channel) {
      EXPECT_EQ(channel->callback_id(), *c.id) << c.name;
    }
  }
}

}  // namespace
}  // namespace tamzo::shell
