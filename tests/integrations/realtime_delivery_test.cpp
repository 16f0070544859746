/*
 * Tests, through the realtime fixture, how gateway events reach the page. A reconcile announces an
 * epoch, and events are held until ready() acknowledges that epoch. Once acknowledged, events are
 * delivered in order, with an order number that counts from 1 within each epoch. The tests also
 * cover what starts a new epoch (too many held events, too much held text, a new subscription) and
 * which frames are ignored. They check the microphone cancellation when the open chat closes, and
 * the exact upgrade request and client frames. In these tests, page message 0 is the reconcile and
 * message 1 the connected status that follows the acknowledgement.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "realtime_fixture.hpp"

namespace tamzo::integrations::testing {
namespace {

using tamzo::testing::Push;
using tamzo::testing::SocketFrame;

TEST_F(RealtimeTest, EventsHeldBeforeTheAcknowledgementArriveAfterItInOrder) {
  sign_in_alice();
  ASSERT_TRUE(set_context(DesktopContext{"chat_a", true, true, false}));
  start();
  const auto first = next_of_kind("reconcile");
  // The first epoch of the process, and the record's members in order.
  EXPECT_EQ(first.text,
            R"({"realm":")" + service_->realm() + R"(","account_id":"alice","kind":"reconcile","epoch":1})");
  ASSERT_TRUE(gateway_->wait_for_open_sockets(1, bound));

  // Sorted keys in the expected text show the event written back in key order. The top-level
  // access_token is removed while the nested one is kept.
  ASSERT_EQ(gateway_->push_text("alice",
                                R"({"type":"message.created","chat_id":"chat_b","message_id":"m1","access_token":"t",)"
                                R"("nested":{"access_token":"kept"}})"),
            1u);
  gateway_->push_text("alice", event_text("message.updated", "chat_b"));
  gateway_->push_text("alice", event_text("receipt.updated", "chat_b"));
  // Closing the open chat cancels the microphone while the events are held,
  // which also shows that the frames before it were read.
  const auto cancelled = integrations_->microphone_cancellations();
  gateway_->push_text("alice", event_text("conversation.closed", "chat_a"));
  ASSERT_TRUE(eventually([&] { return integrations_->microphone_cancellations() > cancelled; }));
  // Only the reconcile is on the page, even though four events have been read.
  EXPECT_EQ(page_->messages().size(), 1u) << "nothing is delivered before the acknowledgement";

  ASSERT_TRUE(ready(1));
  // Six messages: the reconcile, the connected status, then the four held events numbered 1 to 4
  // in the order they were pushed.
  auto all = page_->wait_for_count(6);
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[1].text,
            R"({"realm":")" + service_->realm() + R"(","account_id":"alice","kind":"status","state":"connected"})");
  EXPECT_EQ(all[2].text, R"({"realm":")" + service_->realm() +
                             R"(","account_id":"alice","kind":"event","epoch":1,"order":1,"event":{"chat_id":"chat_b",)"
                             R"("message_id":"m1","nested":{"access_token":"kept"},"type":"message.created"}})");
  const char* types[] = {"message.updated", "receipt.updated", "conversation.closed"};
  for (int i = 0; i < 3; ++i) {
    // The three events after m1 carry orders 2, 3 and 4.
    EXPECT_EQ(all[3 + i].value["order"], 2 + i);
    EXPECT_EQ(all[3 + i].value["event"]["type"], types[i]);
  }

  // Once acknowledged, events go through at once, numbered on.
  gateway_->push_text("alice", event_text("message.deleted", "chat_b"));
  all = page_->wait_for_count(7);
  // Order 5 continues the count from the held events, still in epoch 1.
  EXPECT_EQ(all[6].value["order"], 5);
  EXPECT_EQ(all[6].value["epoch"], 1);
}

TEST_F(RealtimeTest, ABurstWhileReadyArrivesWholeAndInOrderAndOnlyRealSilenceEndsTheConnection) {
  using namespace std::chrono_literals;
  auto limits = quick_limits();
  limits.silence = 3s;
  use_limits(limits);
  ASSERT_NO_FATAL_FAILURE(connect_and_acknowledge());

  // More frames, and in the middle more bytes, than the socket reads ahead
  // of the loop, with pings and ignored frames among them.
  constexpr int burst = 1'500;
  for (int i = 1; i <= burst; ++i) {
    // At i == 700, event_text gets 1,500,000 as its third argument, which makes that one frame far
    // larger than the rest.
    gateway_->push_text("alice", event_text("message.created", "c" + std::to_string(i), i == 700 ? 1'500'000 : 0));
    // This gives 15 pings and 6 non-event texts among the 1,500 events. None of them takes an
    // order number, as the gapless check below shows.
    if (i % 100 == 0) gateway_->push("alice", Push{Push::Kind::ping, "p"});
    if (i % 250 == 0) gateway_->push_text("alice", "not an event");
  }
  // Then one text frame at a time, each well within the silence limit, for
  // twice the limit: the connection stays.
  for (int i = 1; i <= 15; ++i) {
    gateway_->push_text("alice", event_text("message.updated", "t" + std::to_string(i)));
    std::this_thread::sleep_for(400ms);
  }
  // 1,515 events in all. Offset 2 skips the reconcile and the connected status.
  const std::size_t total = burst + 15;
  ASSERT_TRUE(page_->wait_for([&](const auto& all) { return all.size() >= 2 + total; }, large_bound));
  const auto all = page_->messages();
  for (std::size_t i = 0; i < total; ++i) {
    const auto& event = all[2 + i].value;
    ASSERT_EQ(event["kind"], "event") << i;
    ASSERT_EQ(event["order"], i + 1);
    // For example, i = 1499 expects c1500, and i = 1500 expects t1.
    const std::string chat = i < burst ? "c" + std::to_string(i + 1) : "t" + std::to_string(i + 1 - burst);
    ASSERT_EQ(event["event"]["chat_id"], chat);
  }
  EXPECT_EQ(count_of_kind("reconnecting"), 0u);
  EXPECT_EQ(gateway_->sockets_accepted(), 1u);

  // Nothing more: the silence limit ends the connection and a new one opens.
  next_of_kind("reconnecting", 2 + total);
  EXPECT_EQ(reconciled(2 + total), 2u);
  EXPECT_EQ(gateway_->sockets_accepted(), 2u);
}

TEST_F(RealtimeTest, OnlyTheEpochAnnouncedLastCanBeAcknowledged) {
  sign_in_alice();
  start();
  ASSERT_EQ(reconciled(), 1u);
  struct Case {
    const char* name;
    std::uint64_t epoch;
    bool accepted;
  };
  // Epoch 0 and an epoch not yet announced are refused. The announced epoch is accepted, and
  // accepted again when repeated.
  const Case cases[] = {
      {"zero", 0, false}, {"not_yet_announced", 2, false}, {"announced", 1, true}, {"announced_again", 1, true}};
  for (const auto& c : cases) {
    auto answer = ready(c.epoch);
    EXPECT_EQ(answer.ok(), c.accepted) << c.name;
    if (!answer) {
      EXPECT_EQ(answer.error().code(), "realtime_scope_changed") << c.name;
    }
  }
  // The first accepted acknowledgement produces the connected status.
  next_of_kind("connected");

  integrations_->stop();
  ASSERT_TRUE(gateway_->wait_for_open_sockets(0, bound));
  // After stop there is no active epoch, so even the last announced epoch can no longer be
  // acknowledged.
  EXPECT_EQ(integrations_->active_epoch(), 0u);
  EXPECT_EQ(ready(1).error().code(), "realtime_scope_changed");

  // Epochs go on counting across subscriptions.
  const std::size_t before = page_->messages().size();
  // The new subscription uses a new channel, and its reconcile goes there with epoch 2 rather than
  // 1.
  const auto second = start();
  const auto reconcile = next_of_kind("reconcile", before);
  EXPECT_EQ(reconcile.channel, second);
  EXPECT_EQ(reconcile.value["epoch"], 2);
  EXPECT_TRUE(ready(2));
}

TEST_F(RealtimeTest, TooManyHeldEventsStartANewEpochOnTheSameConnection) {
  sign_in_alice();
  start();
  ASSERT_EQ(reconciled(), 1u);
  ASSERT_TRUE(gateway_->wait_for_open_sockets(1, bound));
  // 129 unacknowledged events: one more than the 128 that can be held.
  for (int i = 0; i < 129; ++i)
    gateway_->push_text("alice", event_text("message.created", "chat_" + std::to_string(i)));
  // The new epoch is announced from message index 1 on, and epoch 1 can no longer be acknowledged.
  EXPECT_EQ(reconciled(1), 2u);
  EXPECT_EQ(ready(1).error().code(), "realtime_scope_changed");

  // The 128 held events went with the old epoch; the next one is the first
  // of the new epoch.
  gateway_->push_text("alice", event_text("message.created", "after"));
  ASSERT_TRUE(ready(2));
  next_of_kind("connected");
  const auto event = next_of_kind("event");
  EXPECT_EQ(event.value["order"], 1);
  EXPECT_EQ(event.value["epoch"], 2);
  EXPECT_EQ(event.value["event"]["chat_id"], "after");
  EXPECT_EQ(gateway_->sockets_accepted(), 1u);
  // Exactly one event: the 128 held under epoch 1 were never delivered, and the socket was not
  // replaced.
  EXPECT_EQ(count_of_kind("event"), 1u);
}

TEST_F(RealtimeTest, HeldTextIsBoundedAndOneFrameOverTheLimitStartsANewEpochEvenWhenReady) {
  // 8 MiB, that is 8 × 1,048,576 bytes.
  constexpr std::size_t limit = 8'388'608;
  // Frames of 4 to 8 MiB take long through TLS under a sanitizer on a loaded
  // machine: the silence and acknowledgement limits, which are not the point
  // here, must not end the connection meanwhile (one socket is checked).
  auto limits = quick_limits();
  limits.silence = large_bound;
  limits.acknowledgement = large_bound;
  use_limits(limits);
  sign_in_alice();
  start();
  ASSERT_EQ(reconciled(), 1u);
  ASSERT_TRUE(gateway_->wait_for_open_sockets(1, bound));

  // 5 MiB are held; 4 MiB more would pass 8 MiB.
  gateway_->push_text("alice", event_text("message.created", "a", 5 << 20));
  gateway_->push_text("alice", event_text("message.created", "b", 4 << 20));
  EXPECT_EQ(reconciled(1, large_bound), 2u);

  ASSERT_TRUE(ready(2));
  next_of_kind("connected");
  const std::size_t before = page_->messages().size();
  // A frame of exactly the limit is delivered as order 1 of epoch 2.
  gateway_->push_text("alice", event_text("message.created", "exact", limit));
  const auto delivered = next_of_kind("event", before, large_bound);
  ASSERT_TRUE(delivered.value.is_object());
  EXPECT_EQ(delivered.value["event"]["chat_id"], "exact");
  EXPECT_EQ(delivered.value["order"], 1);

  // One byte over the limit starts epoch 3 even while acknowledged. That event is not delivered,
  // and the same socket stays open.
  gateway_->push_text("alice", event_text("message.created", "over", limit + 1));
  EXPECT_EQ(reconciled(before + 1, large_bound), 3u);
  EXPECT_EQ(count_of_kind("event"), 1u);
  EXPECT_EQ(gateway_->sockets_accepted(), 1u);
}

TEST_F(RealtimeTest, FramesThatAreNotAcceptedEventsAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(connect_and_acknowledge());
  // Each text is refused for its own reason: not JSON, an array, a type that is not accepted, a
  // chat id with a space, and a missing chat id.
  for (const char* text : {"not json", "[1,2]", R"({"type":"typing.started","chat_id":"c"})",
                           R"({"type":"message.created","chat_id":"a b"})", R"({"type":"message.created"})"}) {
    gateway_->push_text("alice", text);
  }
  // A binary frame is ignored even when it holds a valid event.
  gateway_->push("alice", Push{Push::Kind::binary, event_text("message.created", "binary")});
  gateway_->push("alice", Push{Push::Kind::ping, "hello"});
  gateway_->push_text("alice", event_text("message.created", "good"));
  const auto event = next_of_kind("event");
  EXPECT_EQ(event.value["event"]["chat_id"], "good");
  // Order 1 shows that none of the ignored frames used up an order number.
  EXPECT_EQ(event.value["order"], 1);
  EXPECT_EQ(count_of_kind("reconnecting"), 0u);
}

TEST_F(RealtimeTest, ClosingAChatCancelsTheMicrophoneOnlyForTheOpenChat) {
  sign_in_alice();
  ASSERT_TRUE(set_context(DesktopContext{"chat_a", true, false, false}));
  start();
  ASSERT_EQ(reconciled(), 1u);
  ASSERT_TRUE(ready(1));
  next_of_kind("connected");
  ASSERT_TRUE(gateway_->wait_for_open_sockets(1, bound));
  struct Case {
    const char* name;
    std::string text;
    bool cancels;
  };
  // Only conversation.removed or conversation.closed for chat_a cancels. Another chat closing, or
  // the open chat being updated, does not.
  const Case cases[] = {
      {"other_chat_closed", event_text("conversation.closed", "chat_b"), false},
      {"open_chat_updated", event_text("message.updated", "chat_a"), false},
      {"open_chat_removed", event_text("conversation.removed", "chat_a"), true},
      {"open_chat_closed", event_text("conversation.closed", "chat_a"), true},
  };
  std::size_t events = 0;
  for (const auto& c : cases) {
    const auto before = integrations_->microphone_cancellations();
    gateway_->push_text("alice", c.text);
    // The cancellation comes before the event is delivered.
    ++events;
    // Because the cancellation comes before delivery, the counter is final once this case's event
    // is on the page.
    ASSERT_TRUE(page_->wait_for([&](const std::vector<Delivered>& all) {
      return std::count_if(all.begin(), all.end(), [](const Delivered& d) { return d.kind() == "event"; }) >=
             static_cast<std::ptrdiff_t>(events);
    })) << c.name;
    EXPECT_EQ(integrations_->microphone_cancellations() - before, c.cancels ? 1u : 0u) << c.name;
  }
}

TEST_F(RealtimeTest, TheHandshakeAddsOnlyTheAuthorizationAndTheClientSendsOnlyPongs) {
  sign_in_alice();
  const auto lease = current_lease();
  start();
  ASSERT_EQ(reconciled(), 1u);
  ASSERT_TRUE(gateway_->wait_for_open_sockets(1, bound));
  gateway_->push("alice", Push{Push::Kind::ping, "p1"});
  gateway_->push_text("alice", event_text("message.created", "c"));
  ASSERT_TRUE(ready(1));
  next_of_kind("event");

  std::optional<tamzo::testing::RecordedRequest> upgrade;
  for (const auto& request : gateway_->requests())
    if (request.path == "/v1/ws") upgrade = request;
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->method, "GET");
  EXPECT_EQ(upgrade->target, "/v1/ws");
  std::set<std::string> names;
  for (const auto& [name, value] : upgrade->headers) {
    std::string lower;
    // Header names are compared in lower case, since HTTP header names are case-insensitive. Set
    // equality then rules out any extra header.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(lower);
  }
  EXPECT_EQ(names, (std::set<std::string>{"host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version",
                                          "authorization"}));
  EXPECT_EQ(upgrade->header_count("authorization"), 1u);
  EXPECT_EQ(upgrade->header("authorization"), "Bearer " + lease.access_token);
  EXPECT_EQ(upgrade->header("host"), "localhost:" + std::to_string(gateway_->port()));
  // TLS uses "localhost" as the server name, and no ALPN protocol is offered.
  EXPECT_EQ(upgrade->server_name, "localhost");
  EXPECT_EQ(upgrade->alpn_offered, "");

  ASSERT_TRUE(eventually([&] { return !gateway_->socket_log().empty(); }));
  // Every frame the client sent is a pong that echoes the ping's payload.
  for (const auto& frame : gateway_->socket_log()) {
    EXPECT_EQ(frame.kind, SocketFrame::Kind::pong);
    EXPECT_EQ(frame.payload, "p1");
  }
}

}  // namespace
}  // namespace tamzo::integrations::testing
