/*
 * Cuts an absolute URL into its parts and rebuilds a normalised text from those same parts, so
 * text and fields agree. parse_url leads: it cleans the input, reads the scheme, splits off
 * fragment and query, hands the authority to parse_authority and the rest to normalise_path, then
 * joins the encoded pieces. Whether the scheme stands in the table of special schemes decides how
 * separators, hosts, ports and empty paths are treated. A part that cannot be used ends the parse
 * with no result. The escape helpers at the end work on plain strings, and no state is kept
 * between calls.
 */
#include "support/url.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

namespace qv::url {
namespace {

// Plain ASCII ranges instead of the C library tests, which depend on the locale and are undefined
// for the negative char values that UTF-8 bytes can have.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Schemes whose URLs always have a host and a hierarchical path, with their default ports.
struct Special {
  std::string_view scheme;
  // No parsed port equals -1, so a port given with "file" is kept.
  int default_port;  // -1: none
};
constexpr std::array<Special, 6> kSpecial{{
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", -1}}};

// Compares exactly, so the scheme must be in lower case already. The pointer leads into the
// constant table and stays valid; null stands for a scheme without special rules, such as mailto.
const Special* special_of(std::string_view scheme) {
  for (const auto& s : kSpecial) {
    if (s.scheme == scheme) return &s;
  }
  return nullptr;
}

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path };

// '%' is in none of the sets, so escapes already present pass through unchanged: "%20" stays "%20"
// and does not grow into "%2520".
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
  }
  return false;
}

void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    // Unsigned, because a negative char would give an index outside the digit table. A multi-byte
    // character is escaped byte by byte: U+00E9 is C3 A9 and becomes "%C3%A9".
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Needs i < s.size(). The length test comes before the two digit reads, so "%4" at the end of the
// text is no escape and nothing is read past it.
bool is_escape(std::string_view s, std::size_t i) {
  return s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0;
}

// Meant for a host that has been decoded. '%' is refused because one left over after decoding is a
// broken or doubly escaped sequence: "%2541" decodes to "%41", which would name another host if
// decoded again.
bool is_forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\': case ']':
    case '^': case '|': case '%':
      return true;
    default:
      return false;
  }
}

// Dots count in escaped form too, so "/a/%2e%2e/b" resolves to "/b" just as "/a/../b" does.
bool is_single_dot(std::string_view seg) { return seg == "." || lower_ascii(seg) == "%2e"; }
bool is_double_dot(std::string_view seg) {
  std::string l = lower_ascii(seg);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A hierarchical path that begins with a separator: dot segments resolved, characters that
// may not stand in a path percent-encoded.
std::string normalise_path(std::string_view p, bool backslash_separates) {
  auto is_sep = [&](char c) { return c == '/' || (backslash_separates && c == '\\'); };
  // The segments are views into p and are encoded after all dots are resolved. "/a/b/../c"
  // collects a and b, drops b, adds c and gives "/a/c".
  std::vector<std::string_view> segments;
  std::size_t i = 1;  // p[0] is a separator
  while (true) {
    std::size_t j = i;
    while (j < p.size() && !is_sep(p[j])) ++j;
    std::string_view seg = p.substr(i, j - i);
    bool last = j >= p.size();
    if (is_double_dot(seg)) {
      // With nothing left to drop the path stays at its root: "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty one behind, which keeps the closing slash:
      // "/a/b/.." gives "/a/", not "/a".
      if (last) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      // Empty segments are kept, so "/a//b" keeps both slashes.
      segments.push_back(seg);
    }
    if (last) break;
    i = j + 1;
  }
  std::string out;
  for (auto seg : segments) {
    out += '/';
    append_encoded(out, seg, EncodeSet::Path);
  }
  if (out.empty()) out = "/";
  return out;
}

struct Authority {
  std::string userinfo;  // with its "@", or empty
  bool has_userinfo = false;
  std::string host;
  std::string port;      // with its ":", or empty
  // Set together with port; both stay empty when the port is the scheme's default.
  std::optional<std::uint16_t> port_number;
};

std::optional<Authority> parse_authority(std::string_view a, const Special* special) {
  Authority out;
  // The last '@' ends the user info, so "a@b@c" has the host "c".
  std::size_t at = a.rfind('@');
  if (at != std::string_view::npos) {
    append_encoded(out.userinfo, a.substr(0, at), EncodeSet::Path);
    out.userinfo += '@';
    out.has_userinfo = true;
    a.remove_prefix(at + 1);
  }
  std::string_view host = a;
  std::string_view port;
  // Colons inside brackets belong to the address: "[::1]:8080" gives the host "[::1]" and the port
  // "8080".
  if (!a.empty() && a[0] == '[') {
    std::size_t close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = a.substr(0, close + 1);
    std::string_view after = a.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (std::size_t colon = a.find(':'); colon != std::string_view::npos) {
    // Cuts at the first colon. In "a:1:2" the port becomes "1:2", which the digit test below
    // refuses.
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
  }
  // An empty port, as in "host:", counts as none given.
  if (!port.empty()) {
    for (char c : port) {
      if (!is_digit(c)) return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // A number too large for 32 bits sets ec, while 65536 parses well and needs the range test.
    // Leading zeros vanish, so "0080" is port 80.
    if (ec != std::errc() || value > 65535) return std::nullopt;
    if (!special || special->default_port != static_cast<int>(value)) {
      out.port = ":" + std::to_string(value);
      out.port_number = static_cast<std::uint16_t>(value);
    }
  }
  if (special) {
    if (host.size() >= 2 && host.front() == '[') {
      out.host = lower_ascii(host);
    } else {
      // Non-ASCII labels stay as sent; the web view hands us their ASCII form already.
      std::string decoded = percent_decode(host);
      // Tested after decoding, so that "a%2Fb" is seen as "a/b" and refused.
      for (char c : decoded) {
        if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
      }
      out.host = lower_ascii(decoded);
    }
    if (out.host.empty() && special->scheme != "file") return std::nullopt;
  } else {
    // An opaque host: the web's URL rules refuse one holding a forbidden host code point.
    const bool bracketed = host.size() >= 2 && host.front() == '[';
    // A bracketed host skips the test by looping over an empty view, since its own brackets and
    // colons are on the list.
    for (char c : bracketed ? std::string_view() : host) {
      if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' ||
          std::string_view("#/:<>?@[\\]^|").find(c) != std::string_view::npos) {
        return std::nullopt;
      }
    }
    append_encoded(out.host, host, EncodeSet::C0);
  }
  return out;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view input) {
  // Outer controls and blanks go; tabs and line breaks inside are dropped.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  s.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  }

  // A relative reference ends here or at the colon test below: "/a" starts with no letter, and
  // "a/b" meets a slash before a colon.
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
                              s[colon] == '.')) {
    ++colon;
  }
  if (colon >= s.size() || s[colon] != ':') return std::nullopt;

  ParsedUrl url;
  url.scheme = lower_ascii(std::string_view(s).substr(0, colon));
  const Special* special = special_of(url.scheme);
  // This view and those cut from it point into s, so s must stay unchanged until the end.
  std::string_view rest = std::string_view(s).substr(colon + 1);

  // Split off the fragment and the query first; neither takes part in host or path.
  std::optional<std::string_view> fragment;
  // The fragment goes first because a '?' after '#' belongs to it: "#a?b" holds no query. An
  // optional keeps an empty fragment or query apart from an absent one, so a bare '?' survives in
  // the text.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::optional<Authority> authority;
  if (special && special->scheme != "file") {
    while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    authority = parse_authority(rest.substr(0, end), special);
    if (!authority) return std::nullopt;
    rest.remove_prefix(end);
  } else if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
    rest.remove_prefix(2);
    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    authority = parse_authority(rest.substr(0, end), special);
    if (!authority) return std::nullopt;
    rest.remove_prefix(end);
  } else if (special) {  // file: without "//" still has an (empty) host
    authority = Authority{};
  }

  if (authority || (!rest.empty() && rest.front() == '/')) {
    url.path = rest.empty() ? (special ? "/" : "") : normalise_path(rest, special != nullptr);
  } else {
    append_encoded(url.path, rest, EncodeSet::C0);  // an opaque path such as about:blank
  }

  url.text = url.scheme + ":";
  if (authority) {
    url.host = authority->host;
    url.port = authority->port_number;
    if (authority->has_userinfo) url.userinfo = authority->userinfo.substr(0, authority->userinfo.size() - 1);
    url.text += "//" + authority->userinfo + authority->host + authority->port;
  } else if (url.path.starts_with("//")) {
    // For example "x:/a/..//b" has the path "//b" and is written "x:/.//b".
    url.text += "/.";  // without it the path would read back as an authority
  }
  url.text += url.path;
  if (query) {
    url.text += '?';
    append_encoded(url.text, *query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  }
  if (fragment) {
    url.text += '#';
    append_encoded(url.text, *fragment, EncodeSet::Fragment);
  }
  return url;
}

// Does no cleaning, unlike parse_url: a leading blank gives an empty result. A drive path such as
// "C:\x" yields "c".
std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view scheme = url.substr(0, colon);
  if (!is_alpha(scheme[0])) return {};
  for (char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return lower_ascii(scheme);
}

bool valid_escapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (!is_escape(s, i)) return false;
    i += 2;
  }
  return true;
}

// '%' and '/' are escaped as well, so this is for a single raw value; text that is already encoded
// would be encoded twice.
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Makes one pass, so "%2541" gives "%41" and not "A". The result can hold any byte, NUL included,
// and need not be valid UTF-8.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_escape(s, i)) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace qv::url
