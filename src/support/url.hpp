#pragma once
// URLs: one parser for every place that decides something about an address (the payment view's
// navigation check, the shell's navigation rules, the configuration), and percent-encoding.
// The parser follows the web's URL rules for absolute URLs closely enough that the host and
// path we test are the ones the web view will actually load. No platform library is used.
//
//   auto u = url::parse_url("https://Quenvara.com/a/../wallet?x=1");
//   // u->scheme "https", u->host "quenvara.com", u->path "/wallet", u->text the normalised URL
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::url {

struct ParsedUrl {
  std::string scheme;               // lower case
  std::optional<std::string> userinfo;  // present when the authority has a '@' (without it)
  std::optional<std::string> host;  // absent when the URL has no authority; lower case for http(s)
  std::optional<std::uint16_t> port;  // present when given and not the scheme's default
  std::string path;                 // without query and fragment; "/" at least for http(s)
  std::string text;                 // the whole URL, normalised (query and fragment included)
};

// Parses an absolute URL (http, https, mailto:, tel:, about:, our own scheme...). Gives nothing
// for a relative reference or an unusable authority (an http(s) URL without a host, a bad
// port, a forbidden host character).
std::optional<ParsedUrl> parse_url(std::string_view input);

// The scheme of an absolute address in lower case; empty when it has none.
std::string scheme_of(std::string_view url);

// True when every '%' starts an escape of two hex digits.
bool valid_escapes(std::string_view s);

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX with upper-case digits.
std::string percent_encode(std::string_view s);

// Escapes of two hex digits decoded; a '%' that starts no valid escape stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace qv::url
