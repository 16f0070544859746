#pragma once

// The records of the two attachment commands as the page sends and
// receives them.

#include <optional>
#include <span>
#include <string>

#include "gateway/operation/decode_result.hpp"
#include "gateway/response.hpp"
#include "json/bounded.hpp"

namespace tamzo::integrations::files {

// The argument "attachment" of `save_attachment`.
struct AttachmentRequest {
  std::string asset_id;
  std::string conversation_id;
  // The file name the page asks for.
  std::string filename;

  // An object with exactly the keys "asset_id", "conversation_id" and
  // "filename", each once, or an array of those three texts in that order.
  // Refusals name "struct AttachmentRequest". `repeated_keys` are the keys
  // the text of `value` gave more than once (its reader kept one value for
  // each): any of them refuses the object.
  static gateway::operation::DecodeResult<AttachmentRequest> from_json(const json::OrderedJson& value,
                                                                       std::span<const std::string> repeated_keys = {});
};

// The answer of `save_attachment`.
struct SavedAttachment {
  std::string save_id;
  // The name of the file on disk, which may carry a number the page did not ask for.
  std::string filename;

  // {"save_id", "filename"}, in that order.
  json::OrderedJson to_json() const;
};

// The bytes of a "media_fetch" answer, 1 byte to 25 MiB, moved out of it.
// Nothing otherwise.
std::optional<std::string> attachment_content(gateway::GatewayResponse& answer);

}  // namespace tamzo::integrations::files
