#pragma once

// Known samples through a real PulseAudio server: a pipe source loaded for a
// test, made the default source, and fed from a thread of its own at the pace
// of a real device. Runs under with_pulseaudio.sh, which starts the server.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tamzo::integrations::voice::testing {

// The private folder with_pulseaudio.sh gives the tests, or empty when the
// tests run without it.
inline std::filesystem::path pulse_directory() {
  const char* dir = std::getenv("TAMZO_PULSE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// Runs a shell command and returns its standard output; throws when it fails.
inline std::string run_command(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen: " + command);
  std::string output;
  char chunk[512];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

class PipeSource {
 public:
  PipeSource(const std::string& name, const std::string& format, std::uint32_t rate, std::uint32_t channels)
      : fifo_(pulse_directory() / (name + ".fifo")) {
    // The module makes the FIFO itself.
    module_ =
        run_command("pactl load-module module-pipe-source source_name=" + name + " file=" + fifo_.string() +
                    " format=" + format + " rate=" + std::to_string(rate) + " channels=" + std::to_string(channels));
    run_command("pactl set-default-source " + name);
  }
  ~PipeSource() {
    try {
      unload();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;

  const std::filesystem::path& fifo() const { return fifo_; }

  void unload() {
    if (module_.empty()) return;
    const std::string module = std::move(module_);
    module_.clear();
    run_command("pactl unload-module " + module);
  }

 private:
  std::filesystem::path fifo_;
  std::string module_;
};

// Writes whole frames into the FIFO in 10 ms pieces by the clock, through a
// pipe shrunk to 4 KB so that the source takes them in real time. After a
// stall it goes on from the present instead of catching up.
class PacedWriter {
 public:
  static constexpr auto piece = std::chrono::milliseconds{10};

  PacedWriter(const std::filesystem::path& fifo, std::vector<std::uint8_t> bytes, std::size_t frame_bytes,
              std::uint32_t rate)
      : bytes_(std::move(bytes)), frame_bytes_(frame_bytes) {
    // A source unloaded under the writer must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    fd_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open " + fifo.string());
    ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    // Whole frames only: the pipe source cannot take part of a frame.
    const std::size_t piece_bytes = frame_bytes * (rate / 100);
    thread_ = std::thread([this, piece_bytes] { feed(piece_bytes); });
  }

  ~PacedWriter() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::size_t frames_written() const {
    std::lock_guard lock(mutex_);
    return written_ / frame_bytes_;
  }

  // Waits until at least `frames` frames have been written, or the writer
  // ended; true in the first case.
  bool wait_written(std::size_t frames) {
    std::unique_lock lock(mutex_);
    progressed_.wait_for(lock, std::chrono::seconds{30},
                         [&] { return written_ / frame_bytes_ >= frames || finished_; });
    return written_ / frame_bytes_ >= frames;
  }

 private:
  void feed(std::size_t piece_bytes) {
    auto next = std::chrono::steady_clock::now();
    std::size_t offset = 0;
    while (!stop_ && offset < bytes_.size()) {
      const std::size_t end = std::min(bytes_.size(), offset + piece_bytes);
      while (!stop_ && offset < end) {
        pollfd ready{fd_, POLLOUT, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const ssize_t n = ::write(fd_, bytes_.data() + offset, end - offset);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return finish();
        if (n > 0) {
          offset += static_cast<std::size_t>(n);
          std::lock_guard lock(mutex_);
          written_ = offset;
        }
        progressed_.notify_all();
      }
      next = std::max(next + piece, std::chrono::steady_clock::now());
      std::this_thread::sleep_until(next);
    }
    finish();
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    progressed_.notify_all();
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t frame_bytes_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable progressed_;
  std::size_t written_ = 0;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace tamzo::integrations::voice::testing
