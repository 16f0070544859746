#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamzo::url {

// The percent-encode sets, each a superset of the one before it except
// `fragment` (C0 control plus its own few) and `special_query`.
enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form_urlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte` to `out`, as "%XX" (upper-case hex) when it is in `set`.
// Input is UTF-8, so encoding byte by byte equals encoding each code point's
// UTF-8 bytes; every byte above 0x7E is in every set.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
std::string percent_encode(std::string_view input, EncodeSet set);

// Bytes of "%XX" become the byte; any other "%" stays as it is.
std::string percent_decode(std::string_view input);

// The input with every ill-formed UTF-8 sequence replaced by U+FFFD, as a
// decoder without BOM handling does; the result is valid UTF-8.
std::string to_valid_utf8(std::string_view input);
bool is_valid_utf8(std::string_view input);

// The code points of `input`, which must already be valid UTF-8.
std::vector<char32_t> decode_utf8(std::string_view input);

// The value of one hexadecimal digit (either case), or -1.
int hex_value(char c);

}  // namespace tamzo::url
