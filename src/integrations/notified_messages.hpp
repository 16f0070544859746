#pragma once

// The messages a notification was started for, so that the same message is
// announced at most once per session generation.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tamzo::integrations {

class NotifiedMessages {
 public:
  // Pairs remembered; the oldest is forgotten for every new one beyond.
  static constexpr std::size_t capacity = 256;

  // Records (generation, message id): true when the pair is new, false when
  // it is already there. Never waits beyond the brief lock.
  bool record(std::uint64_t generation, std::string_view message_id) {
    std::lock_guard lock(mutex_);
    for (const auto& [seen_generation, seen_id] : pairs_) {
      if (seen_generation == generation && seen_id == message_id) return false;
    }
    if (pairs_.size() == capacity) pairs_.pop_front();
    pairs_.emplace_back(generation, std::string(message_id));
    return true;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return pairs_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, std::string>> pairs_;
};

}  // namespace tamzo::integrations
