#pragma once

// The two checks an attachment passes before it may be written into the
// user's Downloads folder: its name, and its bytes against that name. Names,
// types and bytes come from other users, so both are pure functions that
// answer false on anything they do not positively recognise.

#include <cstddef>
#include <string_view>

namespace tamzo::integrations::files {

// Longest accepted file name, in UTF-8 bytes.
inline constexpr std::size_t max_filename_bytes = 160;

// True for one plain file name of at most 160 bytes, not hidden, without
// white space at either end, control characters, ":" or "\", whose
// extension (after the last ".", compared in ASCII lower case) is one of the
// twenty document, image, archive and media types.
bool safe_filename(std::string_view name) noexcept;

// True when `bytes` do not start like an executable or a launcher and match
// the extension of `name` (a name `safe_filename` accepted): the signature of
// its type, valid UTF-8 without a zero byte for text, or an "audio/" or
// "video/" `content_type` for media. Reads only the first 15 bytes, except
// for text, whose whole content is scanned.
bool safe_payload(std::string_view name, std::string_view content_type, std::string_view bytes) noexcept;

}  // namespace tamzo::integrations::files
