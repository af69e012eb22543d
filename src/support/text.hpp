#pragma once
// UTF-8 and Unicode helpers: White_Space trimming, validation, lossy decoding, cutting on
// character boundaries, and Unicode lower-casing.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::text {

// The UTF-8 byte-order mark that some Windows editors put in front of a text file.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Unicode White_Space property (not isspace): blank, tab, line breaks, U+00A0, U+3000, ...
bool is_white_space(char32_t c);

// Length of the well-formed UTF-8 sequence at the start of s, or 0 if it is not one.
std::size_t utf8_sequence_length(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Invalid sequences become U+FFFD, one per maximal ill-formed subpart.
std::string lossy_utf8(std::string_view s);

void append_utf8(std::string& out, char32_t c);

// Removes White_Space characters at both ends. Expects valid UTF-8.
std::string_view trim(std::string_view s);
std::string trimmed(std::string_view s);
bool is_blank(std::string_view s);

// Lines cut at line feeds; a carriage return before a line feed goes with it; a final line feed
// starts no further line, and an empty text has none.
std::vector<std::string> split_lines(std::string_view s);

// The first max_chars characters (code points) of s.
std::string_view take_chars(std::string_view s, std::size_t max_chars);

// At most max_bytes bytes of s, never splitting a character.
std::string_view cut_bytes(std::string_view s, std::size_t max_bytes);

// Unicode lower-case mapping of every character (full mappings, final sigma included).
std::string to_lower(std::string_view s);

// ASCII-only case-insensitive comparison.
bool iequals_ascii(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view s);

}  // namespace qv::text
