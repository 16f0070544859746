/*
 * Turns an avatar request body into a multipart/form-data upload. It decodes the Base64 bytes
 * within avatar_limit, resolves the declared media type, and requires that type to be one of three
 * image types whose leading bytes match that type's signature. The boundary is derived from the
 * image's SHA-256 digest, so one image always gets the same framing. The single part uses the
 * field name "avatar" and a filename whose extension comes from the matched type.
 */
#include <array>
#include <cstdint>

#include <openssl/evp.h>

#include "codec/base64.hpp"
#include "errors/codes.hpp"
#include "gateway/operation/media.hpp"

namespace tamzo::gateway::operation {
namespace {

// One accepted image type: the canonical text media_type() returns, the filename extension written
// in the part, and a test of the file's leading bytes.
struct AvatarType {
  std::string_view media_type;
  std::string_view extension;
  bool (*has_signature)(std::string_view bytes);
};

bool png_signature(std::string_view bytes) { return bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8)); }

bool jpeg_signature(std::string_view bytes) { return bytes.starts_with("\xFF\xD8\xFF"); }

// The size check guards substr(8, 4), which throws when the text is shorter than 8 bytes.
bool webp_signature(std::string_view bytes) {
  return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

constexpr std::array<AvatarType, 3> avatar_types = {{
    {"image/png", "png", png_signature},
    {"image/jpeg", "jpg", jpeg_signature},
    {"image/webp", "webp", webp_signature},
}};

constexpr std::string_view boundary_prefix = "TamzoAvatar-";

// The raw 32-byte digest, or nothing when OpenSSL fails or reports another length.
std::optional<std::string> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

}  // namespace

Result<MultipartBody> avatar_multipart(const json::Json& body) {
  auto bytes = decode_bytes(body, avatar_limit);
  if (!bytes) return bytes.error();
  const auto type = media_type(body);
  if (!type) return type.error();

  const AvatarType* avatar = nullptr;
  for (const auto& candidate : avatar_types)
    if (candidate.media_type == *type) avatar = &candidate;
  // The declared type must be listed and the bytes must agree with it, so a JPEG sent as image/png
  // is refused.
  if (avatar == nullptr || !avatar->has_signature(*bytes)) return errors::invalid_avatar;

  // Derived from the image, so the same image always gets the same boundary;
  // an image that happens to contain it cannot be framed and is refused.
  const auto digest = sha256(*bytes);
  if (!digest) return errors::invalid_avatar;
  const std::string boundary = std::string(boundary_prefix) + codec::base64url_encode(*digest);
  if (bytes->find(boundary) != std::string::npos) return errors::invalid_avatar;

  MultipartBody multipart;
  std::string& out = multipart.bytes;
  // The extra room is for the delimiters and part headers written around the image.
  out.reserve(bytes->size() + 256);
  out += "--";
  out += boundary;
  out += "\r\nContent-Disposition: form-data; name=\"avatar\"; filename=\"avatar.";
  out += avatar->extension;
  out += "\"\r\nContent-Type: ";
  out += avatar->media_type;
  out += "\r\n\r\n";
  out += *bytes;
  out += "\r\n--";
  out += boundary;
  out += "--\r\n";
  multipart.content_type = "multipart/form-data; boundary=" + boundary;
  return multipart;
}

}  // namespace tamzo::gateway::operation
