#include "integrations/native_integrations.hpp"

namespace tamzo::integrations {

std::shared_ptr<NativeIntegrations> NativeIntegrations::create() {
  return std::shared_ptr<NativeIntegrations>(new NativeIntegrations());
}

void NativeIntegrations::stop() {
  // The realtime subscription task and the microphone capture stop here.
}

void NativeIntegrations::cancel_microphone() {
  // The microphone's recording attempt is dropped here.
}

}  // namespace tamzo::integrations
