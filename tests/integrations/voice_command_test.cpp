// microphone_arm and microphone_stop on a session service against the gateway
// double, with a test audio host that feeds itself like a device: every check
// of the commands, their time limits, and the cancellations that reach a
// running capture.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/base64.hpp"
#include "fake_audio_host.hpp"
#include "integrations/native_integrations.hpp"
#include "service_fixture.hpp"
#include "voice_window.hpp"

namespace tamzo::integrations {
namespace {

using session::testing::alice;
using session::testing::alice_password;
using session::testing::bob;
using session::testing::bob_password;
using tamzo::testing::Reply;
using voice::microphone_unavailable;
using voice::testing::FakeAudioHost;
using voice::testing::HostScript;
using voice::testing::kBound;
using voice::testing::VoiceWindow;

constexpr const char* chat = "chat_a";
constexpr std::int16_t level = 1000;

// A gate the audio host's hooks wait on until the test opens it (bounded).
class Hold {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, kBound, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

std::vector<std::byte> constant_audio(std::size_t samples) {
  std::vector<std::int16_t> values(samples, level);
  std::vector<std::byte> bytes(values.size() * 2);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Generous limits for the paths that must succeed on a loaded machine;
// tests of an expiry shorten the one they need.
voice::VoiceLimits generous_limits() {
  voice::VoiceLimits limits;
  limits.conversation_check = std::chrono::seconds{20};
  limits.capture_permit = std::chrono::seconds{20};
  limits.first_audio = std::chrono::seconds{20};
  limits.capture_result = std::chrono::seconds{20};
  return limits;
}

class VoiceCommandTest : public session::testing::ServiceTest {
 protected:
  VoiceCommandTest() {
    // A 16 kHz mono device delivering 10 ms of a constant level every 10 ms.
    host_->set(HostScript{.feed = constant_audio(160)});
    make_integrations(generous_limits());
  }

  ~VoiceCommandTest() override {
    // Nothing may still capture, or wait in a hook, when the run time stops.
    for (auto& hold : holds_) hold->open();
    if (integrations_) integrations_->cancel_microphone();
  }

  // A hold for the audio host's hooks, opened at the latest when the test ends.
  std::shared_ptr<Hold> hold() { return holds_.emplace_back(std::make_shared<Hold>()); }

  void make_integrations(voice::VoiceLimits limits) {
    voice::Microphone::Options options;
    options.host = host_;
    options.limits = limits;
    options.diagnostics = [lines = lines_](std::string_view line) {
      std::lock_guard lock(lines->mutex);
      lines->written.emplace_back(line);
    };
    integrations_ = NativeIntegrations::create(std::move(options));
  }

  // The diagnostic lines written since the last call.
  std::vector<std::string> take_lines() {
    std::lock_guard lock(lines_->mutex);
    return std::exchange(lines_->written, {});
  }

  void sign_in(const char* who = alice, const char* password = alice_password) {
    ASSERT_TRUE(login(who, password, false).ok());
  }
  void show(std::optional<std::string> active_chat, bool voice_allowed = true) {
    auto stored =
        run(integrations_->set_context(*service_, DesktopContext{std::move(active_chat), voice_allowed, true, false}));
    ASSERT_TRUE(stored.ok()) << stored.error().code();
  }
  void serve_conversations(const std::string& conversations) {
    auth_->bearer_route("GET", "/v1/chats", Reply::json(200, R"({"conversations":)" + conversations + "}"));
  }
  // Signed in as Alice, looking at an active direct chat that allows voice.
  void ready_to_record() {
    sign_in();
    serve_conversations(R"([{"chat_id":"chat_a","type":"direct","lifecycle_state":"active"}])");
    show(chat);
  }

  Result<voice::ActiveVoiceRecording> arm(const std::string& chat_id = chat) {
    return run(integrations_->microphone_arm(runtime_, service_, window_, chat_id));
  }
  Result<voice::VoiceRecording> stop(const std::string& id) {
    return run(integrations_->microphone_stop(service_, window_, id));
  }
  std::string armed() {
    auto recording = arm();
    if (!recording) throw std::runtime_error(std::string("arm: ") + std::string(recording.error().code()));
    return recording->recording_id;
  }
  std::size_t conversation_requests() const {
    std::size_t count = 0;
    for (const auto& request : gateway_->requests()) count += request.path == "/v1/chats";
    return count;
  }

  struct Lines {
    std::mutex mutex;
    std::vector<std::string> written;
  };
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
  std::shared_ptr<VoiceWindow> window_ = std::make_shared<VoiceWindow>();
  std::shared_ptr<NativeIntegrations> integrations_;
  std::vector<std::shared_ptr<Hold>> holds_;
};

// The WAV's samples, after checking its header.
std::vector<std::int16_t> wav_samples(const std::string& base64, std::uint32_t duration_millis) {
  auto wav = codec::base64_decode(base64);
  EXPECT_TRUE(wav);
  if (!wav || wav->size() < voice::wav_header_bytes) return {};
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  EXPECT_EQ(wav->substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav->substr(36, 4), "data");
  const std::size_t n = wav->size() - voice::wav_header_bytes;
  EXPECT_EQ(duration_millis, (n + 31) / 32);
  std::vector<std::int16_t> samples(n / 2);
  std::memcpy(samples.data(), wav->data() + voice::wav_header_bytes, n);
  return samples;
}

TEST_F(VoiceCommandTest, ArmThenStopAnswersTheRecordingAsWav) {
  ready_to_record();
  auto recording = arm();
  ASSERT_TRUE(recording.ok()) << recording.error().code();
  EXPECT_EQ(recording->recording_id.size(), 22u);
  auto stream = host_->wait_stream();
  ASSERT_TRUE(stream);

  auto answer = stop(recording->recording_id);
  ASSERT_TRUE(answer.ok()) << answer.error().code();
  const auto json = json::write(answer->to_json());
  EXPECT_NE(json.find(R"(,"content_type":"audio/wav","duration_millis":)"), std::string::npos) << json;
  const auto samples = wav_samples(answer->bytes_base64, answer->duration_millis);
  ASSERT_FALSE(samples.empty());
  // 1000 / 32768 * 32767, rounded.
  for (std::int16_t sample : samples) ASSERT_EQ(sample, 1000);
  EXPECT_TRUE(stream->destroyed());

  // The slot is free again, and the stop was for this recording only.
  EXPECT_EQ(stop(recording->recording_id).error(), microphone_unavailable);
  auto again = arm();
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->recording_id, recording->recording_id);
}

TEST_F(VoiceCommandTest, RefusalsBeforeTheGatewayIsAsked) {
  ready_to_record();
  struct Case {
    const char* name;
    std::string chat_id;
    std::shared_ptr<VoiceWindow> window;
    std::optional<std::string> shown_chat;
    bool voice_allowed;
  };
  auto unfocused = std::make_shared<VoiceWindow>();
  unfocused->set_focused(false);
  const Case cases[] = {
      {"empty_chat_id", "", window_, chat, true},
      {"chat_id_of_129_letters", std::string(129, 'a'), window_, chat, true},
      {"chat_id_with_a_space", "chat a", window_, chat, true},
      {"secret_chat", "sch_a", window_, "sch_a", true},
      {"window_without_focus", chat, unfocused, chat, true},
      {"window_not_main", chat, std::make_shared<VoiceWindow>("other"), chat, true},
      {"window_on_another_document", chat, std::make_shared<VoiceWindow>("main", "https://example.org/"), chat, true},
      {"page_shows_another_chat", chat, window_, "chat_b", true},
      {"page_shows_no_chat", chat, window_, std::nullopt, true},
      {"page_forbids_voice", chat, window_, chat, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.shown_chat, c.voice_allowed);
    auto refused = run(integrations_->microphone_arm(runtime_, service_, c.window, c.chat_id));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), microphone_unavailable);
  }
  EXPECT_EQ(conversation_requests(), 0u);
  EXPECT_EQ(host_->devices_opened(), 0u);

  // Every refusal left the slot empty.
  show(chat);
  EXPECT_TRUE(arm().ok());
}

TEST_F(VoiceCommandTest, WithoutASessionTheArmIsExpiredAndTheSlotEmpty) {
  auto refused = arm();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), "session_expired");
  ready_to_record();
  EXPECT_TRUE(arm().ok());
}

TEST_F(VoiceCommandTest, TheGatewayMustListTheChatAsAnActiveConversation) {
  ready_to_record();
  struct Case {
    const char* name;
    Reply reply;
  };
  const Case cases[] = {
      {"closed",
       Reply::json(200, R"({"conversations":[{"chat_id":"chat_a","type":"group","lifecycle_state":"closed"}]})")},
      {"secret_kind", Reply::json(200, R"({"conversations":[{"chat_id":"chat_a","type":"secret"}]})")},
      {"not_listed", Reply::json(200, R"({"conversations":[]})")},
      {"refused_listing", Reply::json(403, R"({"error":"forbidden"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auth_->bearer_route("GET", "/v1/chats", c.reply);
    EXPECT_EQ(arm().error(), microphone_unavailable);
  }
  EXPECT_EQ(host_->devices_opened(), 0u);

  // A request that fails answers its own code.
  Reply broken = Reply::json(200, "{}");
  broken.abort = Reply::Abort::before_head;
  auth_->bearer_route("GET", "/v1/chats", broken);
  auto direct = request({{"operation", "conversations_list"}, {"query", {{"limit", 100}}}});
  ASSERT_FALSE(direct.ok());
  auto refused = arm();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), direct.error());
  EXPECT_NE(refused.error(), microphone_unavailable);

  // None of these kept the slot.
  serve_conversations(R"([{"chat_id":"chat_a","type":"channel"}])");
  EXPECT_TRUE(arm().ok());
}

TEST_F(VoiceCommandTest, TheConversationCheckIsTimeLimited) {
  auto limits = generous_limits();
  limits.conversation_check = std::chrono::milliseconds{300};
  make_integrations(limits);
  ready_to_record();
  auto gate = std::make_shared<tamzo::testing::Gate>();
  Reply held = Reply::json(200, R"({"conversations":[{"chat_id":"chat_a","type":"direct"}]})");
  held.gate = gate;
  auth_->bearer_route("GET", "/v1/chats", held);
  EXPECT_EQ(arm().error(), microphone_unavailable);
  EXPECT_EQ(host_->devices_opened(), 0u);
  gate->release();

  make_integrations(generous_limits());
  show(chat);
  EXPECT_TRUE(arm().ok());
}

TEST_F(VoiceCommandTest, ChecksAgainAfterTheGatewayAnswered) {
  ready_to_record();
  // The window loses the focus while the gateway answers.
  auto window = window_;
  auth_->bearer_route("GET", "/v1/chats", [window](const tamzo::testing::RecordedRequest&) {
    window->set_focused(false);
    return Reply::json(200, R"({"conversations":[{"chat_id":"chat_a","type":"direct"}]})");
  });
  EXPECT_EQ(arm().error(), microphone_unavailable);
  EXPECT_EQ(host_->devices_opened(), 0u);
}

TEST_F(VoiceCommandTest, OneRecordingAtATime) {
  ready_to_record();
  const std::string first = armed();
  // A second arm is refused and the first recording goes on.
  EXPECT_EQ(arm().error(), microphone_unavailable);
  // Stops with another id, or after a disarm with another id, change nothing.
  EXPECT_EQ(stop("AAAAAAAAAAAAAAAAAAAAAA").error(), microphone_unavailable);
  integrations_->microphone_disarm("AAAAAAAAAAAAAAAAAAAAAA");
  auto answer = stop(first);
  ASSERT_TRUE(answer.ok()) << answer.error().code();
  EXPECT_FALSE(wav_samples(answer->bytes_base64, answer->duration_millis).empty());
  EXPECT_EQ(host_->streams_built(), 1u);
}

TEST_F(VoiceCommandTest, DisarmThenStopIsUnavailable) {
  ready_to_record();
  const std::string id = armed();
  auto stream = host_->wait_stream();
  integrations_->microphone_disarm(id);
  EXPECT_TRUE(stream->wait_destroyed());
  EXPECT_EQ(stop(id).error(), microphone_unavailable);
  EXPECT_TRUE(arm().ok());
}

TEST_F(VoiceCommandTest, CancellationsReachTheCapture) {
  ready_to_record();
  struct Case {
    const char* name;
    std::function<void()> cancel;
  };
  const Case cases[] = {
      // The window lost the focus, or a realtime start or stop.
      {"cancel_microphone", [&] { integrations_->cancel_microphone(); }},
      // The window was destroyed.
      {"stop", [&] { integrations_->stop(); }},
      {"context_forbids_voice", [&] { show(chat, false); }},
      {"context_shows_another_chat", [&] { show("chat_b"); }},
      {"context_shows_no_chat", [&] { show(std::nullopt); }},
      {"session_changed", [&] { sign_in(bob, bob_password); }},
  };
  std::size_t streams = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in();
    show(chat);
    const std::string id = armed();
    auto stream = host_->wait_stream(++streams);
    ASSERT_TRUE(stream);
    c.cancel();
    // The capture discards its audio and releases the device.
    EXPECT_TRUE(stream->wait_destroyed());
    EXPECT_EQ(stop(id).error(), microphone_unavailable);
  }
}

TEST_F(VoiceCommandTest, AStopWithoutTheFocusDropsTheRecording) {
  ready_to_record();
  const std::string id = armed();
  auto stream = host_->wait_stream();
  window_->set_focused(false);
  EXPECT_EQ(stop(id).error(), microphone_unavailable);
  EXPECT_TRUE(stream->wait_destroyed());
  window_->set_focused(true);
  EXPECT_TRUE(arm().ok());
}

TEST_F(VoiceCommandTest, ArmWaitsOnlySoLongForTheDevice) {
  auto limits = generous_limits();
  limits.first_audio = std::chrono::milliseconds{300};
  limits.capture_permit = std::chrono::milliseconds{300};
  make_integrations(limits);
  ready_to_record();

  // A device that takes its time to start: no first audio in time, and the
  // previous capture still holds the device for the next arm.
  auto starting = hold();
  host_->set(HostScript{.on_play = [starting] { starting->wait(); }, .feed = constant_audio(160)});
  EXPECT_EQ(arm().error(), microphone_unavailable);
  EXPECT_EQ(arm().error(), microphone_unavailable);
  EXPECT_EQ(host_->streams_built(), 1u);
  // Each refusal says which wait ran out, and where the capture stood.
  const auto lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("the wait for the first audio ran out (limit 300 ms)"));
  EXPECT_THAT(lines[0],
              ::testing::ContainsRegex("opening_device [0-9]+ ms, reading_config [0-9]+ ms, "
                                       "building_stream [0-9]+ ms, starting_stream [0-9]+ ms \\(running\\) \\("));
  EXPECT_THAT(lines[1], ::testing::HasSubstr("the wait for the previous capture to end ran out (limit 300 ms)"));
  starting->open();
  // That capture was told to discard and gives the device back.
  ASSERT_TRUE(host_->wait_stream(1)->wait_destroyed());
}

// The device is given back a moment after its stream ends (when the capture
// returns): the wait for it stays generous here, so that a loaded machine
// cannot make an arm fail for the device rather than for its audio.
TEST_F(VoiceCommandTest, ArmWaitsOnlySoLongForTheFirstAudio) {
  auto limits = generous_limits();
  limits.first_audio = std::chrono::milliseconds{300};
  make_integrations(limits);
  ready_to_record();

  // A device that delivers nothing.
  host_->set(HostScript{});
  EXPECT_EQ(arm().error(), microphone_unavailable);
  ASSERT_TRUE(host_->wait_stream(1)->wait_destroyed());
  auto lines = take_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("the wait for the first audio ran out (limit 300 ms)"));
  EXPECT_THAT(lines[0], ::testing::ContainsRegex("awaiting_audio [0-9]+ ms \\(running\\) \\("));
  // The line names steps and times, never the chat or the session.
  EXPECT_THAT(lines[0], ::testing::Not(::testing::HasSubstr(chat)));
  EXPECT_THAT(lines[0], ::testing::Not(::testing::HasSubstr(alice)));

  // No device at all.
  host_->set(HostScript{.no_device = true});
  EXPECT_EQ(arm().error(), microphone_unavailable);
  lines = take_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("the capture ended before its first audio"));
  EXPECT_THAT(lines[0], ::testing::ContainsRegex("opening_device [0-9]+ ms, ended [0-9]+ ms \\("));

  host_->set(HostScript{.feed = constant_audio(160)});
  EXPECT_TRUE(arm().ok());
}

TEST_F(VoiceCommandTest, ARefusalBeforeTheChecksWritesItsLineToo) {
  // The rows run in order on one fixture: each sets up its own refusal.
  std::string gateway_code;
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<std::string()> code;
    std::function<std::string()> line;
  };
  const Case cases[] = {
      {"signed_out", [] {}, [] { return std::string("session_expired"); },
       [] { return std::string("no session: session_expired"); }},
      {"conversation_check_failed",
       [&] {
         ready_to_record();
         Reply broken = Reply::json(200, "{}");
         broken.abort = Reply::Abort::before_head;
         auth_->bearer_route("GET", "/v1/chats", broken);
         auto direct = request({{"operation", "conversations_list"}, {"query", {{"limit", 100}}}});
         ASSERT_FALSE(direct.ok());
         gateway_code = direct.error().code();
       },
       [&] { return gateway_code; }, [&] { return "the conversation check failed: " + gateway_code; }},
      {"microphone_busy",
       [&] {
         serve_conversations(R"([{"chat_id":"chat_a","type":"direct"}])");
         armed();
         take_lines();
       },
       [] { return std::string(microphone_unavailable.code()); }, [] { return std::string("the microphone is busy"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    auto refused = arm();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), c.code());
    const auto lines = take_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::HasSubstr("microphone: " + c.line()));
    EXPECT_THAT(lines[0], ::testing::HasSubstr(" ms after the arm began)"));
    EXPECT_THAT(lines[0], ::testing::Not(::testing::HasSubstr(chat)));
  }
}

// Everything the process writes to standard error while `body` runs.
std::string standard_error_during(const std::function<void()>& body) {
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return {};
  }
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(capture), STDERR_FILENO);
  body();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::rewind(capture);
  std::string written;
  char buffer[512];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, capture)) written.append(buffer, n);
  std::fclose(capture);
  return written;
}

TEST_F(VoiceCommandTest, WithoutADiagnosticSinkARefusalWritesNothing) {
  voice::Microphone::Options options;
  options.host = host_;
  options.limits = generous_limits();
  integrations_ = NativeIntegrations::create(std::move(options));

  const auto written = standard_error_during([&] {
    auto signed_out = arm();
    ASSERT_FALSE(signed_out.ok());
    EXPECT_EQ(signed_out.error().code(), "session_expired");
    ready_to_record();
    auto first = arm();
    ASSERT_TRUE(first.ok());
    auto busy = arm();
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error(), microphone_unavailable);
  });
  EXPECT_EQ(written, "");
}

TEST_F(VoiceCommandTest, StopWaitsOnlySoLongForTheCapture) {
  auto limits = generous_limits();
  limits.capture_result = std::chrono::milliseconds{300};
  make_integrations(limits);
  ready_to_record();
  auto releasing = hold();
  host_->set(HostScript{.on_release = [releasing] { releasing->wait(); }, .feed = constant_audio(160)});
  const std::string id = armed();
  EXPECT_EQ(stop(id).error(), microphone_unavailable);
  releasing->open();
  ASSERT_TRUE(host_->wait_stream()->wait_destroyed());
  host_->set(HostScript{.feed = constant_audio(160)});
  EXPECT_TRUE(arm().ok());
}

TEST_F(VoiceCommandTest, ARecordingThatEndedByItselfIsKeptForTheStop) {
  ready_to_record();
  // 1 s of audio every millisecond: the 120 s buffer fills at once.
  host_->set(HostScript{.feed = constant_audio(16'000), .feed_interval = std::chrono::milliseconds{1}});
  const std::string id = armed();
  ASSERT_TRUE(host_->wait_stream()->wait_destroyed());
  // The attempt stays until it is stopped.
  EXPECT_EQ(arm().error(), microphone_unavailable);
  auto answer = stop(id);
  ASSERT_TRUE(answer.ok()) << answer.error().code();
  EXPECT_EQ(answer->duration_millis, 120'000u);
  EXPECT_EQ(wav_samples(answer->bytes_base64, answer->duration_millis).size(), 1'920'000u);
}

TEST_F(VoiceCommandTest, TheLengthLimitEndsARecording) {
  auto limits = generous_limits();
  limits.recording = std::chrono::milliseconds{300};
  make_integrations(limits);
  ready_to_record();
  const std::string id = armed();
  ASSERT_TRUE(host_->wait_stream()->wait_destroyed());
  EXPECT_EQ(arm().error(), microphone_unavailable);
  auto answer = stop(id);
  ASSERT_TRUE(answer.ok()) << answer.error().code();
  EXPECT_GT(answer->duration_millis, 0u);
}

}  // namespace
}  // namespace tamzo::integrations
