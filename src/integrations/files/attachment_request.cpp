/*
 * Decodes the `save_attachment` argument into an AttachmentRequest, extracts a fetched
 * attachment's bytes, and serialises the save answer. In decoding, from_json picks the object or
 * array form, and a linear search over `fields` yields an index. field_of turns that index into
 * the matching string member, and read_text fills it or returns the refusal text.
 * attachment_content works on a gateway answer and SavedAttachment::to_json on a finished save,
 * independently of decoding.
 */
#include "integrations/files/attachment_request.hpp"

#include <algorithm>
#include <array>

#include "integrations/files/saved_file.hpp"
#include "json/refusal_text.hpp"

namespace tamzo::integrations::files {
namespace {

using gateway::operation::DecodeResult;

constexpr std::string_view record = "struct AttachmentRequest";
// The order is the array form's element order and the index field_of maps: 0 asset_id, 1
// conversation_id, 2 filename.
constexpr std::array<std::string_view, 3> fields = {"asset_id", "conversation_id", "filename"};

std::string* field_of(AttachmentRequest& request, std::size_t index) {
  switch (index) {
    case 0:
      return &request.asset_id;
    case 1:
      return &request.conversation_id;
    default:
      // Index 2 lands here, as would any larger index, which neither caller produces.
      return &request.filename;
  }
}

// Empty on success.
std::string read_text(std::string_view field, const json::OrderedJson& value, std::string& out) {
  if (!value.is_string())
    return "field `" + std::string(field) + "` of " + std::string(record) +
           ": invalid type: " + json::type_name(value) + ", expected a string";
  out = value.get<std::string>();
  return {};
}

DecodeResult<AttachmentRequest> from_object(const json::OrderedJson& object,
                                            std::span<const std::string> repeated_keys) {
  AttachmentRequest request;
  std::array<bool, fields.size()> seen{};
  for (const auto& [key, value] : object.items()) {
    std::size_t index = 0;
    while (index < fields.size() && fields[index] != key) ++index;
    if (index == fields.size())
      return DecodeResult<AttachmentRequest>::failure(
          "unknown field " + json::shown_text(key) + ", expected one of `asset_id`, `conversation_id`, `filename` in " +
          std::string(record));
    // A key the text gave twice is refused even though the parsed object holds it once, because
    // its reader kept only one value.
    if (seen[index] || std::ranges::find(repeated_keys, key) != repeated_keys.end())
      return DecodeResult<AttachmentRequest>::failure("duplicate field `" + std::string(fields[index]) + "` in " +
                                                      std::string(record));
    seen[index] = true;
    if (auto failure = read_text(fields[index], value, *field_of(request, index)); !failure.empty())
      return DecodeResult<AttachmentRequest>::failure(std::move(failure));
  }
  // All three fields are required, so an object with only "asset_id" and "filename" fails on
  // `conversation_id`.
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (!seen[index])
      return DecodeResult<AttachmentRequest>::failure("missing field `" + std::string(fields[index]) + "` in " +
                                                      std::string(record));
  }
  return request;
}

DecodeResult<AttachmentRequest> from_array(const json::OrderedJson& array) {
  // The array form has no duplicate check, because positions cannot repeat.
  if (array.size() != fields.size())
    return DecodeResult<AttachmentRequest>::failure("invalid length " + std::to_string(array.size()) + ", expected " +
                                                    std::string(record) + " with 3 elements");
  AttachmentRequest request;
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (auto failure = read_text(fields[index], array[index], *field_of(request, index)); !failure.empty())
      return DecodeResult<AttachmentRequest>::failure(std::move(failure));
  }
  return request;
}

}  // namespace

DecodeResult<AttachmentRequest> AttachmentRequest::from_json(const json::OrderedJson& value,
                                                             std::span<const std::string> repeated_keys) {
  if (value.is_object()) return from_object(value, repeated_keys);
  if (value.is_array()) return from_array(value);
  return DecodeResult<AttachmentRequest>::failure("invalid type: " + json::type_name(value) + ", expected " +
                                                  std::string(record));
}

std::optional<std::string> attachment_content(gateway::GatewayResponse& answer) {
  // Refuses an absent body, zero bytes and anything above 26,214,400 bytes (25 MiB); exactly
  // 26,214,400 bytes passes.
  if (!answer.bytes || answer.bytes->empty() || answer.bytes->size() > max_attachment_bytes) return std::nullopt;
  std::optional<std::string> bytes = std::move(answer.bytes);
  // After the move, `answer.bytes` still holds a moved-from string; reset leaves the answer
  // plainly holding no bytes.
  answer.bytes.reset();
  return bytes;
}

json::OrderedJson SavedAttachment::to_json() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["save_id"] = save_id;
  out["filename"] = filename;
  return out;
}

}  // namespace tamzo::integrations::files
