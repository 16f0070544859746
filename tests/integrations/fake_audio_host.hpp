#pragma once

// An audio host whose every step can fail on request and whose stream the
// test drives itself: `deliver` and `fail` call the stream's callbacks on the
// calling thread, which then plays the audio thread. Like a real component,
// the callbacks never run at the same time, and never after the stream is
// destroyed. A stream may also feed itself, paced like a device, from a
// thread of its own that ends with the stream.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "integrations/audio_host.hpp"

namespace tamzo::integrations::voice::testing {

inline constexpr auto kBound = std::chrono::seconds{20};

struct HostScript {
  bool no_device = false;
  bool no_config = false;
  InputConfig config{16'000, 1, static_cast<std::uint32_t>(SampleFormat::i16)};
  bool build_fails = false;
  bool play_fails = false;
  // Runs on the capture's thread inside play(), before it answers.
  std::function<void()> on_play;
  // Runs on the capture's thread when the stream is released, before it stops.
  std::function<void()> on_release;
  // When set, a started stream delivers this buffer every `feed_interval`
  // until it is destroyed.
  std::vector<std::byte> feed;
  std::chrono::milliseconds feed_interval{10};
};

class FakeAudioHost;

// What a test sees of the stream built last.
class FakeStreamState {
 public:
  // Calls the data callback with `bytes`; false when the stream is gone.
  bool deliver(std::span<const std::byte> bytes) {
    std::lock_guard lock(mutex_);
    if (destroyed_) return false;
    data_(bytes);
    return true;
  }
  template <class T>
  bool deliver_samples(const std::vector<T>& samples) {
    return deliver(std::as_bytes(std::span<const T>(samples)));
  }
  bool fail() {
    std::lock_guard lock(mutex_);
    if (destroyed_) return false;
    error_();
    return true;
  }

  bool wait_playing() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [this] { return playing_ || destroyed_; }) && playing_;
  }
  bool wait_destroyed() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [this] { return destroyed_; });
  }
  bool destroyed() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
  }
  InputConfig config() const { return config_; }
  SampleFormat format() const { return format_; }

 private:
  friend class FakeStream;
  friend class FakeDevice;
  FakeStreamState(InputConfig config, SampleFormat format, DataCallback data, ErrorCallback error)
      : config_(config), format_(format), data_(std::move(data)), error_(std::move(error)) {}

  const InputConfig config_;
  const SampleFormat format_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  DataCallback data_;
  ErrorCallback error_;
  bool playing_ = false;
  bool destroyed_ = false;
};

class FakeStream final : public InputStream {
 public:
  FakeStream(std::shared_ptr<FakeStreamState> state, HostScript script)
      : state_(std::move(state)), script_(std::move(script)) {}

  ~FakeStream() override {
    if (script_.on_release) script_.on_release();
    {
      std::lock_guard lock(state_->mutex_);
      state_->destroyed_ = true;
      // Nothing the stream holds may outlive it in its callbacks' place.
      state_->data_ = nullptr;
      state_->error_ = nullptr;
    }
    state_->changed_.notify_all();
    if (feeder_.joinable()) feeder_.join();
  }

  bool play() override {
    if (script_.on_play) script_.on_play();
    if (script_.play_fails) return false;
    {
      std::lock_guard lock(state_->mutex_);
      state_->playing_ = true;
    }
    state_->changed_.notify_all();
    if (!script_.feed.empty()) {
      feeder_ = std::thread([state = state_, feed = script_.feed, interval = script_.feed_interval] {
        auto next = std::chrono::steady_clock::now();
        for (;;) {
          std::unique_lock lock(state->mutex_);
          if (state->destroyed_) return;
          state->data_(std::span<const std::byte>(feed));
          next += interval;
          // Paced like a device; the stream's end interrupts the pause.
          state->changed_.wait_until(lock, next, [&] { return state->destroyed_; });
        }
      });
    }
    return true;
  }

 private:
  std::shared_ptr<FakeStreamState> state_;
  HostScript script_;
  std::thread feeder_;
};

class FakeDevice final : public InputDevice {
 public:
  FakeDevice(FakeAudioHost& host, HostScript script) : host_(host), script_(std::move(script)) {}

  std::optional<InputConfig> default_input_config() override {
    if (script_.no_config) return std::nullopt;
    return script_.config;
  }

  std::unique_ptr<InputStream> build_input_stream(const InputConfig& config, SampleFormat format, DataCallback data,
                                                  ErrorCallback error) override;

 private:
  FakeAudioHost& host_;
  HostScript script_;
};

class FakeAudioHost final : public AudioHost {
 public:
  void set(HostScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }

  std::unique_ptr<InputDevice> default_input_device() override {
    std::lock_guard lock(mutex_);
    ++devices_opened_;
    if (script_.no_device) return nullptr;
    return std::make_unique<FakeDevice>(*this, script_);
  }

  // The `count`th stream built, once there is one (bounded wait). Throws when
  // none comes, so that the test fails there instead of using a stream that
  // does not exist.
  std::shared_ptr<FakeStreamState> wait_stream(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    if (!built_.wait_for(lock, kBound, [&] { return streams_.size() >= count; })) {
      throw std::runtime_error("stream " + std::to_string(count) + " was not built; " +
                               std::to_string(streams_.size()) + " were");
    }
    return streams_[count - 1];
  }

  std::size_t devices_opened() const {
    std::lock_guard lock(mutex_);
    return devices_opened_;
  }
  std::size_t streams_built() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
  }

 private:
  friend class FakeDevice;
  void add_stream(std::shared_ptr<FakeStreamState> state) {
    {
      std::lock_guard lock(mutex_);
      streams_.push_back(std::move(state));
    }
    built_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable built_;
  HostScript script_;
  std::size_t devices_opened_ = 0;
  std::vector<std::shared_ptr<FakeStreamState>> streams_;
};

inline std::unique_ptr<InputStream> FakeDevice::build_input_stream(const InputConfig& config, SampleFormat format,
                                                                   DataCallback data, ErrorCallback error) {
  if (script_.build_fails) return nullptr;
  auto state = std::shared_ptr<FakeStreamState>(new FakeStreamState(config, format, std::move(data), std::move(error)));
  host_.add_stream(state);
  return std::make_unique<FakeStream>(std::move(state), script_);
}

}  // namespace tamzo::integrations::voice::testing
