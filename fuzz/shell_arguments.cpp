// Page input at the command bridge: the argument object's JSON text, each
// inline command's decoder, the records that refuse a key written twice, the
// channel reference, and the local-document test on the same bytes as a URL. Nothing may crash; decoders either give a
// value or a plain-text refusal.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bridge_arguments.hpp"
#include "integrations/files/attachment_request.hpp"
#include "window_policy.hpp"

namespace {

class NullPage final : public tamzo::shell::PageTarget {
 public:
  bool deliver(std::uint64_t, std::string) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tamzo::is_local_document(text);

  std::vector<tamzo::json::Pointer> repeated;
  auto args = tamzo::json::parse<tamzo::json::OrderedJson>(text, {.repeated_keys = &repeated});
  if (!args) return 0;
  (void)tamzo::bridge::decode_u64(*args, "realtime_ready", "epoch");
  (void)tamzo::bridge::decode_text(*args, "microphone_disarm", "recordingId");
  (void)tamzo::bridge::decode_action(*args, "window_action", "action");
  tamzo::shell::Invocation invocation{"realtime_start",   *args, nullptr, std::make_shared<NullPage>(), {},
                                      std::move(repeated)};
  (void)tamzo::bridge::decode_context(invocation, "context");
  if (const auto attachment = args->find("attachment"); attachment != args->end())
    (void)tamzo::integrations::files::AttachmentRequest::from_json(
        *attachment, tamzo::bridge::repeated_keys_in(invocation, "attachment"));
  auto channel = tamzo::bridge::decode_channel(invocation, "onEvent");
  if (auto* open = std::get_if<tamzo::shell::Channel>(&channel)) {
    open->send(*args);
    open->end();
  }
  return 0;
}
