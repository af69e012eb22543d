#pragma once
// A small URL parser for the payment view's navigation check: scheme, host, path and the
// URL's normalised text, following the web's URL rules for absolute URLs closely enough that
// the host and path we test are the ones the web view will actually load.
#include <optional>
#include <string>
#include <string_view>

namespace qv::wallet {

struct ParsedUrl {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // absent when the URL has no authority; lower case for http(s)
  std::string path;                 // without query and fragment; "/" at least for http(s)
  std::string text;                 // the whole URL, normalised (query and fragment included)
};

// Parses an absolute URL. Gives nothing for a relative reference or an unusable authority
// (an http(s) URL without a host, a bad port, a forbidden host character).
std::optional<ParsedUrl> parse_url(std::string_view input);

}  // namespace qv::wallet
