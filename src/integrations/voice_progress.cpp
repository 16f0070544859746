// The account of a microphone start that is written when the start fails.

#include <string>

#include "integrations/voice.hpp"

namespace tamzo::integrations::voice {

// Maps each stage to its name; a value outside the enumerators falls through to "unknown".
std::string_view stage_name(StartStage stage) {
  switch (stage) {
    case StartStage::queued:
      return "queued";
    case StartStage::opening_device:
      return "opening_device";
    case StartStage::reading_config:
      return "reading_config";
    case StartStage::building_stream:
      return "building_stream";
    case StartStage::starting_stream:
      return "starting_stream";
    case StartStage::awaiting_audio:
      return "awaiting_audio";
    case StartStage::first_audio:
      return "first_audio";
    case StartStage::ended:
      return "ended";
  }
  return "unknown";
}

// The queued mark is taken at construction, so `marks_` is never empty and `describe` always lists
// at least one stage.
StartProgress::StartProgress() { marks_.emplace_back(StartStage::queued, runtime::Clock::now()); }

// The clock is read before the lock, so the mark records when the stage was entered, not when the
// lock was free.
void StartProgress::enter(StartStage stage) {
  const auto now = runtime::Clock::now();
  std::lock_guard lock(mutex_);
  marks_.emplace_back(stage, now);
}

// Each stage lasts until the next mark, and the last one until `now`. For example, queued at 0,
// opening_device at 5 and `now` at 12 gives "queued 5 ms, opening_device 7 ms (running)".
std::string StartProgress::describe(runtime::Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (std::size_t i = 0; i < marks_.size(); ++i) {
    const bool last = i + 1 == marks_.size();
    const auto until = last ? now : marks_[i + 1].second;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(until - marks_[i].second).count();
    if (!text.empty()) text += ", ";
    text += stage_name(marks_[i].first);
    text += ' ';
    text += std::to_string(millis);
    text += " ms";
    // Only first_audio and ended count as finished; any other last stage is shown as still
    // running.
    if (last && marks_[i].first != StartStage::first_audio && marks_[i].first != StartStage::ended) {
      text += " (running)";
    }
  }
  return text;
}

}  // namespace tamzo::integrations::voice
