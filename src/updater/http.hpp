#pragma once
// The updater's HTTP transfers: on the transfer loop (net/transfer_loop.hpp) like every transfer,
// waited for by the caller, so call them on the runtime's blocking pool.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/easy.hpp"
#include "support/result.hpp"

namespace qv::updater {

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// GET with the common timeouts (net/curl_setup.hpp: 8 s to connect, 24 s in all). Bodies larger than
// max_body fail. The error is the transfer's own description.
Result<HttpAnswer> http_get(const std::string& url, std::size_t max_body);

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: the announced size, when known
  std::uint64_t chunk_length = 0;               // Progress: bytes received since the last event
};

using DownloadObserver = std::function<void(const DownloadEvent&)>;

// A package download has no overall time limit (packages can be large); it ends when it stays
// below the limit, so a server that trickles cannot hold it for ever.
using net::LowSpeedLimit;

// Downloads the whole body into memory. Events arrive in order, on the transfer loop: one
// Started, Progress events whose lengths add up to the body's size (small chunks are merged),
// and one Finished once the body is complete. A status other than 2xx, a body longer than
// max_bytes or shorter than announced, and a transfer slower than `slow` all fail.
Result<std::string> http_download(const std::string& url, std::size_t max_bytes, const DownloadObserver& observe,
                                  const LowSpeedLimit& slow);

}  // namespace qv::updater
