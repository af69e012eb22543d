/*
 * Serves files of the embedded interface from a table of Brotli streams. A request path is
 * normalised into a short list of candidate keys, and the first one that is found and decompresses
 * supplies the bytes and the content type. Nothing is cached, so each lookup scans the table and
 * decompresses the file again.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "support/url.hpp"

namespace qv::config {
namespace {

constexpr std::size_t kBufferSize = 4096;

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> input) {
  // The deleter frees the decoder on every return path below.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(input.size());
  std::array<std::uint8_t, kBufferSize> in_buf{};
  std::array<std::uint8_t, kBufferSize> out_buf{};
  std::size_t consumed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf.data();
  for (;;) {
    // Refills only once the decoder has used up the previous chunk; otherwise unread bytes would
    // be overwritten. A 5000-byte stream is fed as 4096 and then 904 bytes.
    if (avail_in == 0 && consumed < input.size()) {
      std::size_t n = std::min(kBufferSize, input.size() - consumed);
      std::copy_n(input.data() + consumed, n, in_buf.data());
      consumed += n;
      avail_in = n;
      next_in = in_buf.data();
    }
    std::size_t avail_out = out_buf.size();
    std::uint8_t* next_out = out_buf.data();
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Output is saved before the result is examined, because the call that reports success can
    // also deliver the last bytes.
    out.insert(out.end(), out_buf.data(), next_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after the stream mean the data is not what the generator wrote.
        if (avail_in != 0 || consumed != input.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == input.size() && avail_in == 0) return std::nullopt;  // truncated
        break;
      // The next pass offers an empty output buffer again and continues with the input that is
      // left.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> get_asset(const AssetTable& table, std::string_view key) {
  for (const auto& e : table.entries) {
    if (e.key == key) return decompress(e.brotli);
  }
  return std::nullopt;
}

std::vector<std::string> script_digests(const AssetTable& table, std::string_view key) {
  std::vector<std::string> out(table.global_script_digests.begin(), table.global_script_digests.end());
  if (auto it = table.page_script_digests.find(key); it != table.page_script_digests.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::string content_type_for(std::string_view key) {
  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  // A dot counts only after the last slash, so "/v1.2/readme" has no extension and gets the
  // generic type. The comparison is case-sensitive.
  std::string_view ext = (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
                             ? std::string_view()
                             : key.substr(dot + 1);
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : kTypes) {
    if (t.ext == ext) return std::string(t.type);
  }
  return "application/octet-stream";
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  // The trailing slash goes before decoding and the leading one after it, so "a%2F" keeps its
  // final slash while "%2Fa" loses its first.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = url::percent_decode(p);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // For "/settings/" the keys are "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html". The last makes an unknown path answer with the start page, so the result is
  // empty only if that page cannot be read either.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    if (auto bytes = get_asset(table, key)) {
      // The type follows the key that was found, not the requested path, so a page served for
      // "/settings" is still labelled as HTML.
      return ResolvedAsset{key, std::move(*bytes), content_type_for(key)};
    }
  }
  return std::nullopt;
}

}  // namespace qv::config
