/*
 * Builds the support contact record from two sources: typed members of a status object and a scan
 * of free about text. build_support_info combines them, reading members through helpers that turn
 * a missing or wrongly typed value into a fallback, and searching the text for numbers after a
 * marker and for an e-mail address. The text scans share next_char where they must compare whole
 * characters, such as full-width punctuation. support_info_to_json then lays the record out for
 * the reply.
 */
#include "keys/support_info.hpp"

#include <optional>

#include "support/text.hpp"

namespace qv::keys {

namespace {

constexpr std::string_view kDefaultSystemName = "岚汀驿";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Decodes one character of valid UTF-8 at s[i]; gives its length (1 for a stray byte).
std::size_t next_char(std::string_view s, std::size_t i, char32_t& c) {
  // The caller must keep i below s.size(). The result is at least 1 even for a stray byte, so
  // scanning loops always advance.
  const std::size_t len = text::utf8_sequence_length(s.substr(i));
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (len <= 1) {
    c = len == 1 ? b0 : 0xFFFD;
    return 1;
  }
  // The mask removes the length bits of the first byte; each following byte adds six bits. For
  // "，", bytes EF BC 8C, the value goes 0xF, 0x3FC, 0xFF0C.
  c = (len == 2) ? (b0 & 0x1F) : (len == 3) ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

// Commas and semicolons do not separate, so two addresses joined by a comma without a space form
// one piece.
bool is_email_separator(char32_t c) {
  return text::is_white_space(c) || c == '"' || c == '\'' || c == '(' || c == ')' || c == '<' || c == '>';
}

// These are removed only at the ends of a piece, since a dot also belongs inside an address.
bool is_trimmed_punct(char32_t c) {
  return c == ',' || c == '.' || c == ':' || c == ';' || c == 0xFF0C || c == 0xFF1A || c == 0xFF1B;
}

// Absent, blank and non-string values all count as missing. A group number sent as a JSON number
// therefore falls back to the about text.
std::optional<std::string> text_member(const json::Json& status, const char* name) {
  if (!status.is_object()) return std::nullopt;
  auto it = status.find(name);
  if (it == status.end() || !it->is_string()) return std::nullopt;
  std::string t = text::trimmed(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

// Accepts a boolean or, after trimming, exactly "1" or "true". The number 1 and the text "TRUE"
// give false.
bool flag_member(const json::Json& status, const char* name) {
  if (!status.is_object()) return false;
  auto it = status.find(name);
  if (it == status.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (!it->is_string()) return false;
  const std::string_view t = text::trim(it->get_ref<const std::string&>());
  return t == "1" || t == "true";
}

}  // namespace

std::string digits_after(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  std::size_t i = at + marker.size();
  // ASCII digits never occur inside a multi-byte character, so bytes can be scanned directly.
  while (i < text.size() && !is_ascii_digit(text[i])) ++i;
  const std::size_t begin = i;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  // A short run ends the search instead of moving on to the next one: "2：123456" after the marker
  // gives an empty result.
  if (i - begin <= 4) return {};
  return std::string(text.substr(begin, i - begin));
}

std::string trim_punct(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    const std::size_t len = next_char(s, begin, c);
    if (!is_trimmed_punct(c)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    next_char(s, start, c);
    if (!is_trimmed_punct(c)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string find_email(std::string_view s) {
  auto check = [](std::string_view piece) -> std::optional<std::string> {
    // Trimming comes before the test, so a full stop that ends a sentence does not count as the
    // required dot: "a@b." becomes "a@b" and is rejected.
    std::string t = trim_punct(piece);
    if (t.find('@') != std::string::npos && t.find('.') != std::string::npos) return t;
    return std::nullopt;
  };
  std::size_t piece_start = 0;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    const std::size_t len = next_char(s, i, c);
    if (is_email_separator(c)) {
      if (auto e = check(s.substr(piece_start, i - piece_start))) return *e;
      // Skips the separator's full length, which can be several bytes for non-ASCII white space.
      piece_start = i + len;
    }
    i += len;
  }
  // The last piece has no separator after it, so the loop has not tested it.
  return check(s.substr(piece_start)).value_or(std::string());
}

SupportInfo build_support_info(const json::Json& status, std::string_view about, std::string_view base_url) {
  SupportInfo info;
  info.system_name = text_member(status, "system_name").value_or(std::string(kDefaultSystemName));
  info.logo = text_member(status, "logo").value_or("");
  info.docs_link = text_member(status, "docs_link").value_or("");
  info.wechat_group_enabled = flag_member(status, "wechat_group_enabled");
  info.wechat_group_qrcode_url_light = text_member(status, "wechat_group_qrcode_url_light").value_or("");
  info.wechat_group_qrcode_url_dark = text_member(status, "wechat_group_qrcode_url_dark").value_or("");
  info.qq_group_enabled = flag_member(status, "qq_group_enabled");
  // The number in the status object takes precedence; the about text is searched only when that
  // member is missing.
  if (auto n = text_member(status, "qq_group_number")) {
    info.qq_group_number = std::move(*n);
  } else {
    info.qq_group_number = digits_after(about, "QQ群");
  }
  info.qq_group_qrcode_url_light = text_member(status, "qq_group_qrcode_url_light").value_or("");
  info.qq_group_qrcode_url_dark = text_member(status, "qq_group_qrcode_url_dark").value_or("");
  info.customer_qq = digits_after(about, "客服QQ");
  info.support_email = find_email(about);
  info.about_url = std::string(base_url) + "/about";
  return info;
}

json::Ordered support_info_to_json(const SupportInfo& i) {
  json::Ordered o = json::Ordered::object();
  o["system_name"] = i.system_name;
  o["logo"] = i.logo;
  o["docs_link"] = i.docs_link;
  o["wechat_group_enabled"] = i.wechat_group_enabled;
  o["wechat_group_qrcode_url_light"] = i.wechat_group_qrcode_url_light;
  o["wechat_group_qrcode_url_dark"] = i.wechat_group_qrcode_url_dark;
  o["qq_group_enabled"] = i.qq_group_enabled;
  o["qq_group_number"] = i.qq_group_number;
  o["qq_group_qrcode_url_light"] = i.qq_group_qrcode_url_light;
  o["qq_group_qrcode_url_dark"] = i.qq_group_qrcode_url_dark;
  o["customer_qq"] = i.customer_qq;
  o["support_email"] = i.support_email;
  o["about_url"] = i.about_url;
  return o;
}

}  // namespace qv::keys
