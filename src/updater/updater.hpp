#pragma once
// The updater: asks the feed for a newer version, downloads its package with progress,
// verifies the package's signature and hands the process over to it.
//
// The calls block (network, disk): run them on the runtime's blocking pool.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/result.hpp"
#include "updater/feed.hpp"
#include "updater/http.hpp"

namespace qv::updater {

// Performs the hand-over with a verified package. On success the process is ending; the
// function returns only so that tests can look at the outcome.
using HandOver = std::function<Status(std::string_view package)>;

struct Settings {
  std::string endpoint;         // with {{target}}, {{arch}} and {{current_version}}
  std::string public_key;       // minisign public key; empty: installs are refused
  std::string current_version;  // a semantic version
  std::string target;           // "linux", "windows"
  std::string arch;             // "x86_64", ...
  std::size_t max_feed_bytes = 1024 * 1024;
  std::size_t max_package_bytes = 512u * 1024 * 1024;
  LowSpeedLimit slow_download;  // tests shorten it
  HandOver hand_over;           // unset: the platform's own
  // Whether an install can hand over at all; asked before anything is downloaded. Unset: on
  // Linux, the running program's file must be replaceable by this process.
  std::function<Status()> can_install;
};

// Settings of this build: the configured endpoint and key, this program's version and platform.
Settings build_settings();

// The platform's hand-over: on Linux, replace the running program and start it again, then end
// the process with exit code 0 through `exit_process`.
HandOver platform_hand_over(std::function<void()> exit_process, std::size_t max_bytes);

struct Update {
  std::uint64_t id = 0;  // names the update in later calls
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
};

class Updater {
 public:
  explicit Updater(Settings settings);

  // Nothing when the feed offers no newer version. A failure is "检查更新失败：" and the detail.
  Result<std::optional<Update>> check();

  // Downloads the update's package and verifies it; only a verified package is kept, in memory,
  // for install(). A new download replaces the previous one.
  Status download(std::uint64_t id, const DownloadObserver& observe);

  // Hands the process over to the downloaded package.
  Status install(std::uint64_t id);

  Status download_and_install(std::uint64_t id, const DownloadObserver& observe);

 private:
  struct Known {
    Release release;
    std::optional<std::string> verified_package;
  };

  Status refuse_without_key() const;
  Status refuse_unless_installable() const;

  Settings settings_;
  std::optional<SemVer> current_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Known> known_;
};

}  // namespace qv::updater
