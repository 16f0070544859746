// The capture call against a test audio host: refusals before any stream
// exists, the outcomes of the wait and their order of precedence, the ready
// signal and the stream's release.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "fake_audio_host.hpp"
#include "integrations/voice_capture.hpp"
#include "pcm_reference.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace tamzo::integrations::voice::native_capture {
namespace {

using testing::FakeAudioHost;
using testing::HostScript;
using testing::kBound;

// One capture call on a thread of its own (it must not run on a worker),
// with the command side's ends of its channels.
class CaptureCall {
 public:
  // `made` runs before the capture starts, for hooks that need the call.
  CaptureCall(runtime::Runtime& runtime, FakeAudioHost& host,
              runtime::Duration length_limit = std::chrono::seconds{120},
              const std::function<void(CaptureCall&)>& made = nullptr)
      : generations_(std::make_shared<runtime::Watch<std::uint64_t>>(7)),
        control_(std::make_unique<runtime::Watch<Control>>(Control::Continue)) {
    if (made) made(*this);
    auto ready = runtime::make_oneshot<std::monostate>();
    ready_ = std::move(ready.receiver);
    CaptureRequest request{control_->subscribe(), session::GenerationReceiver(generations_), 7, std::move(ready.sender),
                           length_limit};
    result_ = std::async(std::launch::async, [&runtime, &host, request = std::move(request)]() mutable {
      return capture(host, runtime, std::move(request));
    });
  }

  // A capture still running when a test gives up is told to discard, so
  // that the call ends before its thread is waited for.
  ~CaptureCall() {
    control_.reset();
    if (result_.valid()) result_.wait();
  }

  void publish(Control value) { control_->publish(value); }
  void close_control() { control_.reset(); }
  void change_session() { generations_->publish(8); }
  // The first-audio signal, when it was sent already.
  bool ready_fired() { return ready_.try_receive().has_value(); }

  Result<PcmBytes> result() {
    if (result_.wait_for(kBound) != std::future_status::ready) throw std::runtime_error("capture did not end");
    return result_.get();
  }

 private:
  std::shared_ptr<runtime::Watch<std::uint64_t>> generations_;
  std::unique_ptr<runtime::Watch<Control>> control_;
  ReadyReceiver ready_;
  std::future<Result<PcmBytes>> result_;
};

class CaptureTest : public ::testing::Test {
 protected:
  runtime::Runtime runtime_{2, 1};
  FakeAudioHost host_;
};

std::vector<std::int16_t> ramp(std::size_t count, std::int16_t first) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>(first + 3 * i);
  return samples;
}

TEST_F(CaptureTest, RefusesUnusableDevicesBeforeAnyStreamExists) {
  struct Case {
    const char* name;
    HostScript script;
  };
  const auto config = [](std::uint32_t rate, std::uint32_t channels, std::uint32_t format) {
    HostScript script;
    script.config = InputConfig{rate, channels, format};
    return script;
  };
  Case cases[] = {
      {"no_device", HostScript{.no_device = true}}, {"no_configuration", HostScript{.no_config = true}},
      {"rate_below_4000", config(3'999, 1, 1)},     {"rate_above_384000", config(384'001, 1, 1)},
      {"no_channels", config(16'000, 0, 1)},        {"sixty_five_channels", config(16'000, 65, 1)},
      {"unknown_format", config(16'000, 1, 12)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.set(c.script);
    CaptureCall call(runtime_, host_);
    EXPECT_EQ(call.result().error(), microphone_unavailable);
    EXPECT_FALSE(call.ready_fired());
  }
  EXPECT_EQ(host_.streams_built(), 0u);
}

TEST_F(CaptureTest, AcceptsTheLimitsOfTheRanges) {
  // 4000 Hz and 384000 Hz, 1 and 64 channels, the last format number: each
  // builds its stream and captures.
  const InputConfig configs[] = {{4'000, 1, 0}, {384'000, 64, 11}, {44'100, 2, 10}, {48'000, 6, 7}};
  std::size_t built = 0;
  for (const auto& config : configs) {
    SCOPED_TRACE(config.sample_rate);
    host_.set(HostScript{.config = config});
    CaptureCall call(runtime_, host_);
    auto stream = host_.wait_stream(++built);
    ASSERT_TRUE(stream && stream->wait_playing());
    EXPECT_EQ(stream->format(), static_cast<SampleFormat>(config.format));
    call.publish(Control::Finish);
    auto pcm = call.result();
    ASSERT_TRUE(pcm.ok());
    EXPECT_TRUE(pcm->empty());
  }
}

TEST_F(CaptureTest, StreamFailuresAreUnavailable) {
  for (HostScript script : {HostScript{.build_fails = true}, HostScript{.play_fails = true}}) {
    host_.set(script);
    CaptureCall call(runtime_, host_);
    EXPECT_EQ(call.result().error(), microphone_unavailable);
    EXPECT_FALSE(call.ready_fired());
  }
}

TEST_F(CaptureTest, FinishKeepsTheConvertedAudioAndFiresReadyOnce) {
  host_.set(HostScript{.config = {48'000, 1, static_cast<std::uint32_t>(SampleFormat::i16)}});
  CaptureCall call(runtime_, host_);
  auto stream = host_.wait_stream();
  ASSERT_TRUE(stream && stream->wait_playing());

  // Two frames at 48 kHz are not yet one output sample: no first audio.
  ASSERT_TRUE(stream->deliver_samples(std::vector<std::int16_t>{300, 600}));
  EXPECT_FALSE(call.ready_fired());
  ASSERT_TRUE(stream->deliver_samples(std::vector<std::int16_t>{900}));
  EXPECT_TRUE(call.ready_fired());
  ASSERT_TRUE(stream->deliver_samples(ramp(3 * 1000, -4000)));

  call.publish(Control::Finish);
  auto pcm = call.result();
  ASSERT_TRUE(pcm.ok());
  // The stream was released before the answer.
  EXPECT_TRUE(stream->destroyed());
  const auto samples = testing::pcm_samples(*pcm);
  ASSERT_EQ(samples.size(), 1001u);
  EXPECT_EQ(samples[0], 600);
  EXPECT_EQ(samples[1], -3997);  // mean of -4000, -3997, -3994 scaled by 32767/32768
  EXPECT_FALSE(call.ready_fired());
}

TEST_F(CaptureTest, DiscardsOnCancelOnAClosedControlAndOnASessionChange) {
  enum class End { cancel, closed, session };
  for (End end : {End::cancel, End::closed, End::session}) {
    SCOPED_TRACE(static_cast<int>(end));
    const std::size_t before = host_.streams_built();
    CaptureCall call(runtime_, host_);
    auto stream = host_.wait_stream(before + 1);
    ASSERT_TRUE(stream && stream->wait_playing());
    ASSERT_TRUE(stream->deliver_samples(ramp(1600, 10)));
    switch (end) {
      case End::cancel:
        call.publish(Control::Cancel);
        break;
      case End::closed:
        call.close_control();
        break;
      case End::session:
        call.change_session();
        break;
    }
    EXPECT_EQ(call.result().error(), microphone_unavailable);
    EXPECT_TRUE(stream->destroyed());
  }
}

TEST_F(CaptureTest, NotAllowedAtTheStartOpensNoDevice) {
  for (int variant = 0; variant < 2; ++variant) {
    auto generations = std::make_shared<runtime::Watch<std::uint64_t>>(7);
    runtime::Watch<Control> control(variant == 0 ? Control::Cancel : Control::Continue);
    auto ready = runtime::make_oneshot<std::monostate>();
    const std::uint64_t expected = variant == 0 ? 7 : 6;
    CaptureRequest request{control.subscribe(), session::GenerationReceiver(generations), expected,
                           std::move(ready.sender)};
    auto result = std::async(std::launch::async, [&] { return capture(host_, runtime_, std::move(request)); });
    ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(result.get().error(), microphone_unavailable);
    // The arming side learns at once: the ready sender is gone.
    EXPECT_EQ(runtime_.block_on(ready.receiver.receive()), std::nullopt);
  }
  EXPECT_EQ(host_.devices_opened(), 0u);
}

TEST_F(CaptureTest, ChangesBeforePlayingEndTheCaptureAtOnce) {
  // A session change and a stop request that are both there when the wait
  // begins: the session change wins and the audio is discarded.
  auto generations = std::make_shared<runtime::Watch<std::uint64_t>>(7);
  runtime::Watch<Control> control(Control::Continue);
  host_.set(HostScript{.on_play = [&] {
    control.publish(Control::Finish);
    generations->publish(8);
  }});
  auto ready = runtime::make_oneshot<std::monostate>();
  CaptureRequest request{control.subscribe(), session::GenerationReceiver(generations), 7, std::move(ready.sender)};
  auto result = std::async(std::launch::async, [&] { return capture(host_, runtime_, std::move(request)); });
  ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(result.get().error(), microphone_unavailable);
}

TEST_F(CaptureTest, StoppingTheRunTimeEndsTheCapture) {
  // The run time ends while a capture waits, or just as it begins to wait
  // with a stop request already there: either way the capture ends quietly
  // with nothing kept, rather than aborting the process from a worker. When
  // the wait begins relative to the run time's end varies, and the fault (a
  // stop that reached the wait before it had begun) showed about once in
  // 800 rounds, hence the rounds.
  for (int round = 0; round < 1'000; ++round) {
    const bool told_to_stop = round > 0;
    runtime::Runtime runtime(2, 1);
    CaptureCall* started = nullptr;
    HostScript script;
    if (told_to_stop) script.on_play = [&started] { started->publish(Control::Cancel); };
    host_.set(script);
    const std::size_t before = host_.streams_built();
    CaptureCall call(runtime, host_, std::chrono::seconds{120}, [&started](CaptureCall& self) { started = &self; });
    auto stream = host_.wait_stream(before + 1);
    ASSERT_TRUE(stream && stream->wait_playing());
    runtime.stop();
    EXPECT_EQ(call.result().error(), microphone_unavailable);
  }
}

TEST_F(CaptureTest, AStreamErrorFailsTheCaptureEvenWhenStopped) {
  CaptureCall call(runtime_, host_);
  auto stream = host_.wait_stream();
  ASSERT_TRUE(stream && stream->wait_playing());
  ASSERT_TRUE(stream->deliver_samples(ramp(1600, 10)));
  ASSERT_TRUE(stream->fail());
  call.publish(Control::Finish);
  EXPECT_EQ(call.result().error(), microphone_unavailable);
}

TEST_F(CaptureTest, AStreamErrorAloneEndsTheWait) {
  CaptureCall call(runtime_, host_);
  auto stream = host_.wait_stream();
  ASSERT_TRUE(stream && stream->wait_playing());
  ASSERT_TRUE(stream->fail());
  EXPECT_EQ(call.result().error(), microphone_unavailable);
}

TEST_F(CaptureTest, AFullBufferEndsTheCaptureAndKeepsTheRecording) {
  CaptureCall call(runtime_, host_);
  auto stream = host_.wait_stream();
  ASSERT_TRUE(stream && stream->wait_playing());
  const std::vector<std::int16_t> second(16'000, 2000);
  for (int i = 0; i < 121 && !stream->destroyed(); ++i) stream->deliver_samples(second);
  auto pcm = call.result();
  ASSERT_TRUE(pcm.ok());
  EXPECT_EQ(pcm->size(), max_pcm_bytes);
  const auto samples = testing::pcm_samples(*pcm);
  EXPECT_EQ(samples.front(), 2000);
  EXPECT_EQ(samples.back(), 2000);
}

TEST_F(CaptureTest, TheLengthLimitEndsTheCaptureAndKeepsTheRecording) {
  CaptureCall call(runtime_, host_, std::chrono::milliseconds{300});
  auto stream = host_.wait_stream();
  ASSERT_TRUE(stream && stream->wait_playing());
  ASSERT_TRUE(stream->deliver_samples(ramp(160, 10)));
  auto pcm = call.result();
  ASSERT_TRUE(pcm.ok());
  EXPECT_EQ(pcm->size(), 320u);
}

}  // namespace
}  // namespace tamzo::integrations::voice::native_capture
