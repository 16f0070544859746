// Every opening handshake of the realtime loop carries a key of its own, and
// the generator that Beast draws handshake keys and masking keys from never
// hands out the same output twice.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <boost/beast/websocket/detail/hybi13.hpp>
#include <boost/beast/websocket/detail/prng.hpp>

#include "codec/base64.hpp"
#include "realtime_fixture.hpp"

namespace tamzo::integrations::testing {
namespace {

using tamzo::testing::Push;

TEST_F(RealtimeTest, EveryConnectionOfTheLoopOpensWithAFreshSixteenByteKey) {
  constexpr std::size_t connections = 24;
  sign_in_alice();
  start();
  // Each connection announces its epoch once it is open; the gateway then
  // drops it and the loop opens the next one.
  for (std::size_t i = 1; i <= connections; ++i) {
    ASSERT_TRUE(page_->wait_for([&](const std::vector<Delivered>& all) {
      std::size_t announced = 0;
      for (const auto& message : all) announced += message.kind() == "reconcile" ? 1 : 0;
      return announced >= i;
    })) << "connection "
        << i;
    if (i < connections) ASSERT_GE(gateway_->push("alice", Push{Push::Kind::drop, ""}), 1u);
  }

  std::vector<std::string> keys;
  for (const auto& request : gateway_->requests()) {
    if (request.path != "/v1/ws") continue;
    ASSERT_EQ(request.header_count("sec-websocket-key"), 1u);
    keys.push_back(request.header("sec-websocket-key").value_or(""));
  }
  ASSERT_EQ(keys.size(), connections);
  for (const auto& key : keys) {
    const auto bytes = codec::base64_decode(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(bytes->size(), 16u) << key;
  }
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

TEST(WebSocketRandom, NeitherGeneratorRepeatsABlockAndHandshakeKeysNeverRepeat) {
  namespace detail = boost::beast::websocket::detail;
  // 4,096 words: 256 blocks of 64 bytes, the size of a ChaCha block.
  constexpr std::size_t blocks = 256;
  struct Case {
    const char* name;
    bool secure;
  };
  for (const Case c : {Case{"secure", true}, Case{"fast", false}}) {
    SCOPED_TRACE(c.name);
    const detail::generator next = detail::make_prng(c.secure);
    std::set<std::array<std::uint32_t, 16>> seen;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::array<std::uint32_t, 16> block{};
      for (auto& word : block) word = next();
      EXPECT_TRUE(seen.insert(block).second) << "block " << b << " came out before";
    }
  }

  constexpr std::size_t keys = 2'000;
  std::set<std::string> distinct;
  for (std::size_t i = 0; i < keys; ++i) {
    detail::sec_ws_key_type key;
    detail::make_sec_ws_key(key);
    const std::string text(key.data(), key.size());
    const auto bytes = codec::base64_decode(text);
    ASSERT_TRUE(bytes) << text;
    ASSERT_EQ(bytes->size(), 16u) << text;
    distinct.insert(text);
  }
  EXPECT_EQ(distinct.size(), keys);
}

}  // namespace
}  // namespace tamzo::integrations::testing
