#include "integrations/files/attachment_rules.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "codec/ascii.hpp"
#include "codec/unicode.hpp"
#include "url/percent.hpp"

namespace tamzo::integrations::files {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view allowed_extensions[] = {"pdf",  "txt",  "csv",  "odt", "ods", "odp",  "zip",
                                                   "docx", "xlsx", "pptx", "png", "jpg", "jpeg", "gif",
                                                   "webp", "mp4",  "mp3",  "ogg", "wav", "webm"};

static_assert(std::size(allowed_extensions) == 20);

// Beginnings refused whatever the extension: interpreters, executables of
// the three desktop systems, and desktop launchers.
constexpr std::string_view refused_beginnings[] = {
    "#!"sv,
    "\x7F"
    "ELF"sv,
    "MZ"sv,
    "[Desktop Entry]"sv,
    "\xFE\xED\xFA\xCE"sv,
    "\xFE\xED\xFA\xCF"sv,
    "\xCE\xFA\xED\xFE"sv,
    "\xCF\xFA\xED\xFE"sv,
    "\xCA\xFE\xBA\xBE"sv,
    "\xCA\xFE\xBA\xBF"sv,
    "\xBE\xBA\xFE\xCA"sv,
    "\xBF\xBA\xFE\xCA"sv,
};

// Names are at most 160 bytes, so the lower-cased extension fits on the stack.
struct Extension {
  std::array<char, max_filename_bytes> text{};
  std::size_t size = 0;

  std::string_view view() const noexcept { return {text.data(), size}; }
};

// The part after the last ".", lower-cased in ASCII; nothing without a ".".
bool extension_of(std::string_view name, Extension& out) noexcept {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const auto raw = name.substr(dot + 1);
  if (raw.size() > out.text.size()) return false;
  std::transform(raw.begin(), raw.end(), out.text.begin(), codec::ascii_lower);
  out.size = raw.size();
  return true;
}

bool forbidden_character(char32_t c) noexcept {
  return c <= 0x1F || c == U':' || c == U'\\' || (c >= 0x7F && c <= 0x9F);
}

bool allowed_extension(std::string_view extension) noexcept {
  return std::find(std::begin(allowed_extensions), std::end(allowed_extensions), extension) !=
         std::end(allowed_extensions);
}

bool refused_beginning(std::string_view bytes) noexcept {
  // Fewer than 2 bytes can match none of them; each applies only to content
  // at least as long as itself.
  return std::any_of(std::begin(refused_beginnings), std::end(refused_beginnings),
                     [&](std::string_view pattern) { return bytes.starts_with(pattern); });
}

bool is_one_of(std::string_view extension, std::initializer_list<std::string_view> names) noexcept {
  return std::find(names.begin(), names.end(), extension) != names.end();
}

bool content_matches(std::string_view extension, std::string_view content_type, std::string_view bytes) noexcept {
  if (extension == "pdf") return bytes.starts_with("%PDF-");
  if (extension == "png") return bytes.starts_with("\x89PNG\r\n\x1A\n"sv);
  if (is_one_of(extension, {"jpg", "jpeg"})) return bytes.starts_with("\xFF\xD8\xFF"sv);
  if (extension == "gif") return bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a");
  if (extension == "webp") return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
  if (is_one_of(extension, {"zip", "docx", "xlsx", "pptx", "odt", "ods", "odp"}))
    return bytes.starts_with("PK\x03\x04"sv);
  if (is_one_of(extension, {"txt", "csv"}))
    return bytes.find('\0') == std::string_view::npos && url::is_valid_utf8(bytes);
  // Media are not examined: what the gateway says they are must be audio or
  // video, byte for byte in lower case.
  if (is_one_of(extension, {"mp3", "mp4", "ogg", "wav", "webm"}))
    return content_type.starts_with("audio/") || content_type.starts_with("video/");
  return false;
}

}  // namespace

bool safe_filename(std::string_view name) noexcept {
  if (name.size() > max_filename_bytes) return false;
  if (name.starts_with('.')) return false;
  // A name that is not UTF-8 has no characters to judge: refused.
  if (!url::is_valid_utf8(name)) return false;
  try {
    const auto characters = url::decode_utf8(name);
    if (!characters.empty() &&
        (codec::is_unicode_white_space(characters.front()) || codec::is_unicode_white_space(characters.back())))
      return false;
    if (std::any_of(characters.begin(), characters.end(), forbidden_character)) return false;
  } catch (...) {
    return false;
  }
  // One plain path component: never empty, never a separator (with the
  // leading "." already refused, "." and ".." cannot occur).
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  Extension extension;
  if (!extension_of(name, extension)) return false;
  return !extension.view().empty() && allowed_extension(extension.view());
}

bool safe_payload(std::string_view name, std::string_view content_type, std::string_view bytes) noexcept {
  if (refused_beginning(bytes)) return false;
  Extension extension;
  if (!extension_of(name, extension)) return false;
  return content_matches(extension.view(), content_type, bytes);
}

}  // namespace tamzo::integrations::files
