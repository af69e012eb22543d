#pragma once
// The update feed: the endpoint's placeholders and the feed's answer.
//
// An answer of HTTP 204 means "no update". An answer of 200 carries one JSON object:
//   {"version": "0.2.0", "notes": "...", "date": "2025-06-01T08:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisign signature text>"}}}
// "notes" and "date" may be missing or null; "platforms" is keyed by target "-" arch.
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "updater/semver.hpp"

namespace qv::updater {

// "windows" or "linux": the operating system the program was built for.
std::string_view current_target();
// "x86", "x86_64", "arm" or "aarch64"; nothing on other processors.
std::optional<std::string_view> current_arch();

// Replaces every {{target}}, {{arch}} and {{current_version}} with the value, percent-encoded
// as a URL component.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

struct Package {
  std::string url;
  std::string signature;  // the text of the minisign signature file
};

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  Package package;  // the one for the asking target and arch
};

// Reads a 200 answer. Returns nothing when the offered version is not newer than `current`;
// an answer that is newer but has no package for `platform` is an error, as is any malformed
// answer. Errors are sentences in the user's language.
Result<std::optional<Release>> read_feed_answer(std::string_view body, const SemVer& current,
                                                std::string_view platform);

}  // namespace qv::updater
