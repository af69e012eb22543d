/*
 * Carries an update from the feed to the hand-over in three steps tied together by an id. check()
 * stores the offered release under a new id, download() fetches that release's package and keeps
 * the bytes once the signature and the signed file name are accepted, and install() takes those
 * bytes out and passes them to the hand-over. The mutex guards the stored release and the id
 * counter; network transfers, verification and the hand-over run without it, so download() looks
 * its id up again before storing.
 */
#include "updater/updater.hpp"

#include "build_settings.hpp"
#include "config/update_settings.hpp"
#include "runtime/runtime.hpp"
#include "updater/handover.hpp"
#include "updater/minisign.hpp"
#include "updater/release_binding.hpp"

namespace qv::updater {

namespace {

constexpr const char* kCheckFailed = "检查更新失败：";
constexpr const char* kDownloadFailed = "下载更新失败：";
constexpr const char* kVerifyFailed = "更新包签名校验失败：";
constexpr const char* kInstallFailed = "安装更新失败：";

}  // namespace

Settings build_settings() {
  Settings s;
  s.endpoint = config::update_endpoint();
  s.public_key = config::updater_public_key();
  s.current_version = build::kVersion;
  s.target = std::string(current_target());
  // An unsupported processor becomes an empty arch, which check() turns into an error before any
  // request.
  s.arch = std::string(current_arch().value_or(""));
  return s;
}

HandOver platform_hand_over(std::function<void()> exit_process, std::size_t max_bytes) {
#if defined(_WIN32)
  (void)max_bytes;
  return [exit_process = std::move(exit_process)](std::string_view package) {
    return hand_over_windows(package, WindowsHandOver{{}, exit_process});
  };
#else
  return [exit_process = std::move(exit_process), max_bytes](std::string_view package) -> Status {
    // The program's path is looked up when the hand-over runs, not when it is created, so a failed
    // lookup is reported as a failed installation.
    auto exe = running_executable();
    if (!exe) return err("找不到正在运行的程序：" + exe.error());
    LinuxHandOver how;
    how.executable = *exe;
    how.exit_process = exit_process;
    return hand_over_linux(package, how, max_bytes);
  };
#endif
}

// current_ is parsed from settings_, not from the moved-from parameter, so settings_ must stay
// declared before current_. An invalid version does not fail construction; it leaves current_
// empty and check() reports it.
Updater::Updater(Settings settings) : settings_(std::move(settings)), current_(parse_semver(settings_.current_version)) {
#if !defined(_WIN32)
  // A check given by the caller is kept. On Windows an unset one stays unset, and
  // refuse_unless_installable() then lets the install go ahead.
  if (!settings_.can_install) {
    settings_.can_install = []() -> Status {
      auto exe = running_executable();
      if (!exe) return err("找不到正在运行的程序：" + exe.error());
      return check_replaceable(*exe);
    };
  }
#endif
  if (!settings_.hand_over) {
    settings_.hand_over = platform_hand_over([] { runtime::end_process(0); }, settings_.max_package_bytes);
  }
}

Status Updater::refuse_without_key() const {
  if (settings_.public_key.empty()) return err("此版本没有内置更新公钥，无法安装更新。");
  return {};
}

// Asked by download() to spare a useless transfer, and again by install(), since the answer may
// have changed in between.
Status Updater::refuse_unless_installable() const {
  if (!settings_.can_install) return {};
  if (auto can = settings_.can_install(); !can) return err(kInstallFailed + can.error());
  return {};
}

Result<std::optional<Update>> Updater::check() {
  if (!current_) return err(std::string(kCheckFailed) + "当前版本号“" + settings_.current_version + "”无效。");
  if (settings_.arch.empty()) return err(std::string(kCheckFailed) + "此处理器架构不支持自动更新。");
  if (settings_.endpoint.empty()) return err(std::string(kCheckFailed) + "没有配置更新地址。");

  std::string url = fill_endpoint(settings_.endpoint, settings_.target, settings_.arch, settings_.current_version);
  auto answer = http_get(url, settings_.max_feed_bytes);
  if (!answer) return err(kCheckFailed + answer.error());
  // 204 means that there is no update. Like a failed check, it returns before known_ is touched,
  // so an update found earlier keeps its id.
  if (answer->status == 204) return std::optional<Update>{};
  if (answer->status != 200) {
    return err(std::string(kCheckFailed) + "更新服务返回 HTTP " + std::to_string(answer->status) + "。");
  }
  auto release = read_feed_answer(answer->body, *current_, settings_.target + "-" + settings_.arch);
  if (!release) return err(kCheckFailed + release.error());
  if (!*release) return std::optional<Update>{};

  Update update;
  update.version = (*release)->version;
  update.current_version = settings_.current_version;
  update.notes = (*release)->notes;
  update.date = (*release)->date;
  std::lock_guard lock(mutex_);
  // Ids are not reused: after a second check hands out 2, a call that still holds 1 finds nothing
  // instead of getting the newer release.
  update.id = next_id_++;
  // Only the latest answer counts; an older update (and a package kept for it) is dropped.
  known_.clear();
  known_.emplace(update.id, Known{std::move(**release), std::nullopt});
  return std::optional<Update>{std::move(update)};
}

Status Updater::download(std::uint64_t id, const DownloadObserver& observe) {
  Package package;
  std::string version;
  {
    // The release data is copied out so that the lock is free during the transfer; a check()
    // meanwhile may erase the entry.
    std::lock_guard lock(mutex_);
    auto it = known_.find(id);
    if (it == known_.end()) return err(std::string(kDownloadFailed) + "这个更新已失效，请重新检查更新。");
    // Dropped before the new attempt, so if that fails, install() finds no package instead of the
    // earlier one.
    it->second.verified_package.reset();
    package = it->second.release.package;
    version = it->second.release.version;
  }
  if (auto refused = refuse_without_key(); !refused) return refused;
  // A package that could not be installed is not worth downloading.
  if (auto refused = refuse_unless_installable(); !refused) return refused;
  // Key and signature are parsed before the transfer, so a malformed one fails without downloading
  // up to max_package_bytes.
  auto key = minisign::parse_public_key(settings_.public_key);
  if (!key) return err(kVerifyFailed + key.error());
  auto signature = minisign::parse_signature(package.signature);
  if (!signature) return err(kVerifyFailed + signature.error());

  auto bytes = http_download(package.url, settings_.max_package_bytes, observe, settings_.slow_download);
  if (!bytes) return err(kDownloadFailed + bytes.error());
  if (auto verified = minisign::verify(*key, *signature, *bytes); !verified) {
    return err(kVerifyFailed + verified.error());
  }
  // Only now is the trusted comment known to be the signer's; what it names wins over the feed.
  if (auto bound = check_signed_release(signature->trusted_comment, version, settings_.target, settings_.arch);
      !bound) {
    return err(kVerifyFailed + bound.error());
  }

  std::lock_guard lock(mutex_);
  auto it = known_.find(id);
  // A check() during the transfer has replaced the entry; the verified bytes are discarded, not
  // filed under another release.
  if (it == known_.end()) return err(std::string(kDownloadFailed) + "这个更新已失效，请重新检查更新。");
  it->second.verified_package = std::move(*bytes);
  return {};
}

Status Updater::install(std::uint64_t id) {
  if (auto refused = refuse_without_key(); !refused) return refused;
  if (auto refused = refuse_unless_installable(); !refused) return refused;
  std::string package;
  {
    std::lock_guard lock(mutex_);
    auto it = known_.find(id);
    if (it == known_.end()) return err(std::string(kInstallFailed) + "这个更新已失效，请重新检查更新。");
    if (!it->second.verified_package) return err(std::string(kInstallFailed) + "更新包尚未下载。");
    package = std::move(*it->second.verified_package);
    // Moving the string out leaves the optional set, so without the reset a second install() would
    // hand over a moved-from string. The package is used up even if the hand-over fails; another
    // try needs a new download().
    it->second.verified_package.reset();
  }
  if (auto handed = settings_.hand_over(package); !handed) return err(kInstallFailed + handed.error());
  return {};
}

Status Updater::download_and_install(std::uint64_t id, const DownloadObserver& observe) {
  // The lock is free between the two steps, so install() can still find the id gone if a check()
  // has come in between.
  if (auto downloaded = download(id, observe); !downloaded) return downloaded;
  return install(id);
}

}  // namespace qv::updater
