/*
 * Pins down safe_filename and safe_payload case by case. safe_filename takes only the name, and
 * each case sits just inside or just outside one rule: byte length, edge spaces, control
 * characters, separators, UTF-8 validity, a leading dot, and an allow-list of extensions matched
 * without regard to case. safe_payload also takes a content type and bytes. Refused beginnings win
 * first; then the bytes must match what the extension requires, while audio and video extensions
 * are judged by the content type.
 */
#include "integrations/files/attachment_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamzo::integrations::files {
namespace {

using namespace std::string_literals;

// Builds names of an exact byte length from a repeated piece.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct NameCase {
  const char* shows;
  std::string name;
  bool accepted;
};

// The limit is in bytes, not letters: 156 a's plus ".pdf" is 160 bytes and passes, while 157
// fails. "д" takes two bytes, so 78 of them plus ".pdf" is 160 bytes and passes, but 100 of them
// make 204 and fail.
TEST(SafeFilename, EachRuleAtItsEdge) {
  // Spaces are refused only at the edges, including the no-break and ideographic forms, yet U+00A0
  // inside a name is fine. C1 controls are refused like ASCII controls. The nul case uses the s
  // suffix so the bytes after the zero stay in the string. Only the text after the last dot counts
  // as the extension.
  const NameCase cases[] = {
      {"plain_name", "report.pdf", true},
      {"exactly_160_bytes", repeat("a", 156) + ".pdf", true},
      {"161_bytes", repeat("a", 157) + ".pdf", false},
      {"100_cyrillic_letters_are_204_bytes", repeat("д", 100) + ".pdf", false},
      {"78_cyrillic_letters_fit_in_160_bytes", repeat("д", 78) + ".pdf", true},
      {"hidden_name", ".report.pdf", false},
      {"only_dot_and_extension", ".pdf", false},
      {"leading_space", " report.pdf", false},
      {"trailing_space", "report.pdf ", false},
      {"trailing_no_break_space", "report.pdf\u00A0", false},
      {"leading_ideographic_space", "\u3000report.pdf", false},
      {"inner_space_is_fine", "annual report.pdf", true},
      {"nul", "rep\0ort.pdf"s, false},
      {"line_feed", "rep\nort.pdf", false},
      {"unit_separator", "rep\x1Fort.pdf", false},
      {"delete", "rep\x7Fort.pdf", false},
      {"c1_control_u0085", "rep\u0085ort.pdf", false},
      {"c1_control_u009f", "rep\u009Fort.pdf", false},
      {"u00a0_inside_is_fine", "rep\u00A0ort.pdf", true},
      {"colon", "C:report.pdf", false},
      {"backslash", "a\\report.pdf", false},
      {"slash_between_parts", "folder/report.pdf", false},
      {"slash_at_the_end", "report.pdf/", false},
      {"slash_at_the_start", "/report.pdf", false},
      {"empty", "", false},
      {"no_dot", "report", false},
      {"ending_in_a_dot", "report.", false},
      {"two_extensions_last_counts", "backup.tar.zip", true},
      {"upper_case_extension", "PHOTO.JPG", true},
      {"mixed_case_extension", "Notes.TxT", true},
      {"markdown", "readme.md", false},
      {"json", "data.json", false},
      {"word_97", "letter.doc", false},
      {"excel_97", "sheet.xls", false},
      {"powerpoint_97", "slides.ppt", false},
      {"rich_text", "letter.rtf", false},
      {"extension_with_trailing_space_inside", "report.pdf x", false},
      {"not_utf8", "report\xFF.pdf", false},
      {"overlong_slash",
       "a\xC0\xAF"
       "b.pdf",
       false},
      {"cyrillic_name", "Отчёт за год.docx", true},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_filename(c.name), c.accepted) << c.shows;
}

// All twenty allowed extensions pass. Near misses such as pdfx and pd fail, so the extension must
// match exactly.
TEST(SafeFilename, EveryAllowedExtensionAndNoOther) {
  for (const char* extension : {"pdf", "txt", "csv",  "odt", "ods",  "odp", "zip", "docx", "xlsx", "pptx",
                                "png", "jpg", "jpeg", "gif", "webp", "mp4", "mp3", "ogg",  "wav",  "webm"}) {
    EXPECT_TRUE(safe_filename("file."s + extension)) << extension;
  }
  for (const char* extension : {"exe", "sh", "desktop", "html", "svg", "js", "jar", "appimage", "deb", "pdfx", "pd",
                                "tar", "gz", "avif", "m4a"}) {
    EXPECT_FALSE(safe_filename("file."s + extension)) << extension;
  }
}

struct PayloadCase {
  const char* shows;
  std::string name;
  std::string content_type;
  std::string bytes;
  bool accepted;
};

// A beginning is refused only when its whole marker is present: MZ fails but a lone M passes, and
// likewise the shortened ELF, launcher and Mach-O prefixes pass. A .txt that is valid text is
// still refused, so this check comes before the extension's own rule.
TEST(SafePayload, RefusedBeginningsWinOverAnyExtension) {
  const PayloadCase cases[] = {
      {"script_as_text", "notes.txt", "text/plain", "#!/bin/sh\nrm -rf ~\n", false},
      {"dos_executable_as_text", "notes.txt", "text/plain", "MZ is a fine start of a sentence", false},
      {"two_bytes_mz", "notes.txt", "text/plain", "MZ", false},
      {"one_byte_m", "notes.txt", "text/plain", "M", true},
      {"elf", "song.mp3", "audio/mpeg",
       "\x7F"
       "ELF\x02\x01\x01",
       false},
      {"three_bytes_of_elf_are_not_elf", "song.mp3", "audio/mpeg",
       "\x7F"
       "EL",
       true},
      {"desktop_launcher", "notes.txt", "text/plain", "[Desktop Entry]\nExec=sh\n", false},
      {"launcher_prefix_too_short", "notes.txt", "text/plain", "[Desktop Entry", true},
      {"mach_o_32_big", "song.wav", "audio/wav", "\xFE\xED\xFA\xCE....", false},
      {"mach_o_64_big", "song.wav", "audio/wav", "\xFE\xED\xFA\xCF....", false},
      {"mach_o_32_little", "song.wav", "audio/wav", "\xCE\xFA\xED\xFE....", false},
      {"mach_o_64_little", "song.wav", "audio/wav", "\xCF\xFA\xED\xFE....", false},
      {"fat_32", "song.wav", "audio/wav", "\xCA\xFE\xBA\xBE....", false},
      {"fat_64", "song.wav", "audio/wav", "\xCA\xFE\xBA\xBF....", false},
      {"fat_32_swapped", "song.wav", "audio/wav", "\xBE\xBA\xFE\xCA....", false},
      {"fat_64_swapped", "song.wav", "audio/wav", "\xBF\xBA\xFE\xCA....", false},
      {"three_bytes_of_mach_o_are_not_mach_o", "song.wav", "audio/wav", "\xCA\xFE\xBA", true},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_payload(c.name, c.content_type, c.bytes), c.accepted) << c.shows;
}

// Documents need their signature in full: cut PNG, GIF or WEBP prefixes fail, and RIFF with
// another form type fails. docx and odt accept the same bytes as zip, while other archive markers
// are refused. Text must be UTF-8 without zero bytes, and empty text passes. Media types need a
// lowercase audio/ or video/ prefix of at least six bytes and ignore the bytes themselves.
TEST(SafePayload, ContentAgainstTheExtension) {
  const std::string png = "\x89PNG\r\n\x1A\n"s + "IHDR";
  const std::string zip = "PK\x03\x04"s + "rest";
  const PayloadCase cases[] = {
      {"pdf", "a.pdf", "", "%PDF-1.7\n", true},
      {"pdf_prefix_cut_short", "a.pdf", "", "%PDF", false},
      {"pdf_with_other_bytes", "a.pdf", "application/pdf", "<html>", false},
      {"png", "a.png", "", png, true},
      {"png_without_its_last_byte", "a.png", "", png.substr(0, 7), false},
      {"jpg_upper_case", "PHOTO.JPG", "image/jpeg", "\xFF\xD8\xFF\xE0", true},
      {"jpeg", "a.jpeg", "", "\xFF\xD8\xFF", true},
      {"jpeg_two_bytes", "a.jpeg", "", "\xFF\xD8", false},
      {"gif89a_alone", "a.gif", "", "GIF89a", true},
      {"gif87a", "a.gif", "", "GIF87a....", true},
      {"gif_five_bytes", "a.gif", "", "GIF89", false},
      {"gif_other_version", "a.gif", "", "GIF90a", false},
      {"webp", "a.webp", "", "RIFF\x10\0\0\0WEBPVP8 "s, true},
      {"webp_twelve_bytes", "a.webp", "", "RIFF\0\0\0\0WEBP"s, true},
      {"webp_eleven_bytes", "a.webp", "", "RIFF\0\0\0\0WEB"s, false},
      {"riff_wave_as_webp", "a.webp", "", "RIFF\0\0\0\0WAVE"s, false},
      {"zip", "a.zip", "", zip, true},
      {"docx", "a.docx", "", zip, true},
      {"odt", "a.odt", "", zip, true},
      {"empty_archive_docx", "a.docx", "", "PK\x05\x06"s + "\0\0\0\0"s, false},
      {"spanned_archive", "a.zip", "", "PK\x07\x08", false},
      {"text", "a.txt", "", "Привет, мир\n", true},
      {"csv", "a.csv", "", "a,b\n1,2\n", true},
      {"empty_text", "a.txt", "", "", true},
      {"text_with_a_zero_byte", "a.txt", "", "abc\0def"s, false},
      {"text_not_utf8", "a.txt", "", "caf\xE9", false},
      {"text_cut_inside_a_character", "a.txt", "", "\xD0", false},
      {"text_with_a_surrogate", "a.csv", "", "\xED\xA0\x80", false},
      {"wav_as_audio", "a.wav", "audio/wav", "any bytes at all", true},
      {"mp4_as_video", "a.mp4", "video/mp4",
       "\0\0\0\x18"
       "ftyp"s,
       true},
      {"ogg_as_video", "a.ogg", "video/ogg", "OggS", true},
      {"webm_as_audio", "a.webm", "audio/webm", "\x1A\x45\xDF\xA3", true},
      {"mp3_without_type", "a.mp3", "", "ID3", false},
      {"wav_as_octet_stream", "a.wav", "application/octet-stream", "RIFF", false},
      {"wav_with_capital_type", "a.wav", "Audio/wav", "RIFF", false},
      {"type_of_five_bytes", "a.wav", "audio", "RIFF", false},
      {"type_of_exactly_six_bytes", "a.wav", "audio/", "RIFF", true},
      {"media_type_does_not_open_documents", "a.pdf", "audio/wav", "RIFF", false},
      {"name_without_a_dot", "pdf", "", "%PDF-", false},
      {"unknown_extension", "a.exe", "", "%PDF-", false},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_payload(c.name, c.content_type, c.bytes), c.accepted) << c.shows;
}

// 26,214,400 bytes is 25 MiB. Changing only the very last byte to a zero or to an incomplete UTF-8
// sequence must refuse the text, so the scan reads to the end.
TEST(SafePayload, LargeTextIsScannedToTheEnd) {
  std::string text(26'214'400, 'a');
  EXPECT_TRUE(safe_payload("big.txt", "text/plain", text));
  text.back() = '\0';
  EXPECT_FALSE(safe_payload("big.txt", "text/plain", text));
  text.back() = '\xC3';
  EXPECT_FALSE(safe_payload("big.txt", "text/plain", text));
}

}  // namespace
}  // namespace tamzo::integrations::files
