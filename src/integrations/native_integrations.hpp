#pragma once

#include <memory>

namespace tamzo::integrations {

// The one shared object through which native work keeps what the page cannot:
// the realtime subscription, the page's desktop context, notifications, the
// microphone and saved attachments. Built completely before it is shared.
class NativeIntegrations {
 public:
  static std::shared_ptr<NativeIntegrations> create();

  // Ends the realtime subscription and any microphone capture. Main thread;
  // never waits for a task.
  void stop();
  // Drops any recording attempt; its capture discards its audio.
  void cancel_microphone();

 private:
  NativeIntegrations() = default;
};

}  // namespace tamzo::integrations
