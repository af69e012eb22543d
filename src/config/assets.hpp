#pragma once
// The embedded asset table: the built interface, each file one Brotli stream keyed by its path
// ("/index.html"), and the script digests that a content security policy would use. The table
// itself is generated at build time (tools/assetgen) and compiled into the program.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::config {

struct AssetEntry {
  std::string_view key;                   // "/assets/main-DFTU_eF7.js"
  std::span<const std::uint8_t> brotli;   // the whole file, compressed
};

struct AssetTable {
  std::vector<AssetEntry> entries;
  // "'sha256-BASE64'" source expressions for every page, and per-page inline-script digests.
  std::vector<std::string_view> global_script_digests;
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_digests;
};

// The file under `key`, decompressed afresh; nothing when the key is unknown or its stream
// does not decompress.
std::optional<std::vector<std::uint8_t>> get_asset(const AssetTable& table, std::string_view key);

// All-page digests followed by the page's own.
std::vector<std::string> script_digests(const AssetTable& table, std::string_view key);

struct ResolvedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// Turns the path of a request under the local origin (no query, no fragment) into an asset:
// one trailing '/' removed, percent escapes decoded, leading '/' removed, empty -> index.html;
// then the key itself, KEY.html, KEY/index.html, and /index.html, in that order.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path);

// "text/html; charset=utf-8", "text/javascript; charset=utf-8", ... from the key's extension.
std::string content_type_for(std::string_view key);

// The table compiled into the program; defined by the generated source.
AssetTable embedded_assets();

}  // namespace qv::config
