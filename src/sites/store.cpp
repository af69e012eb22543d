#include "sites/store.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "support/env.hpp"
#include "support/file_lock.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace qv::sites {
namespace {

constexpr const char* kNoHome = "无法读取 HOME 目录。";

std::int64_t unix_millis_now() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

// Generated ids never repeat within the process, even for two additions in one millisecond,
// and never take an id that the store already holds.
std::string generate_site_id(const std::vector<MonitorSite>& sites) {
  static std::atomic<std::int64_t> last{0};
  std::int64_t candidate = unix_millis_now();
  std::int64_t prev = last.load();
  do {
    if (candidate <= prev) candidate = prev + 1;
  } while (!last.compare_exchange_weak(prev, candidate));
  for (;;) {
    std::string id = "site-" + std::to_string(candidate);
    bool taken = std::any_of(sites.begin(), sites.end(), [&](const MonitorSite& s) { return s.id == id; });
    if (!taken) {
      std::int64_t seen = last.load();
      while (seen < candidate && !last.compare_exchange_weak(seen, candidate)) {
      }
      return id;
    }
    ++candidate;
  }
}

MonitorSite new_site(std::string id, std::string name, std::string url) {
  MonitorSite s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.url = std::move(url);
  s.is_up = false;
  s.uptime_ratio = 0.0;
  struct Point {
    bool ok;
    std::optional<std::uint64_t> latency;
    std::uint16_t status;
  };
  const Point points[] = {{false, std::nullopt, 503}, {true, 280, 200}, {true, 260, 200}, {true, 295, 200},
                          {false, std::nullopt, 503}, {true, 310, 200}, {true, 270, 200}, {true, 240, 200}};
  for (const auto& p : points) {
    s.history.push_back(MonitorHistoryPoint{unix_seconds_now(), p.ok, p.latency, p.status});
  }
  return s;
}

constexpr const char* kStoreBusy = "网站列表正被另一个进程修改，请稍后重试。";

// The site commands run on the window's thread: waiting longer than a moment for another
// process would freeze the window. Holders keep the lock for one load, change and save.
constexpr std::chrono::milliseconds kLockPatience{250};

// Every load, change and save of the file, and its first seeding, runs under the lock file
// beside it, so two processes never write over each other's change.
Result<fs::FileLock> lock_store(const std::filesystem::path& path) {
  if (auto st = fs::create_directories(path.parent_path()); !st) return err("创建监控目录失败：" + st.error());
  auto lock_path = path;
  lock_path += ".lock";
  auto lock = fs::try_lock_file(lock_path, kLockPatience);
  if (!lock) return err("锁定监控站点失败：" + lock.error());
  if (!*lock) return err(kStoreBusy);  // nothing read or written: the caller may try again
  return std::move(**lock);
}

// Reads the file; with no file at all, seeds it. Seeding takes the lock unless the caller
// holds it already, and looks again once it has it.
Result<MonitorStore> read_or_seed(const std::filesystem::path& path, bool locked) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) return err("读取监控站点失败：" + fs::os_error_text(ec));
    if (!locked) {
      auto lock = lock_store(path);
      if (!lock) return lock.take_error();
      return read_or_seed(path, true);
    }
    // Seed only when there is no file at all; any other failure is reported, never overwritten.
    MonitorStore seeded = seeded_monitor_store();
    if (auto saved = save_monitor_store(seeded); !saved) return saved.take_error();
    return seeded;
  }
  auto bytes = fs::read_file(path);
  if (!bytes) return err("读取监控站点失败：" + bytes.error());
  if (!text::is_valid_utf8(*bytes)) return err("读取监控站点失败：stream did not contain valid UTF-8");
  auto store = deserialize_monitor_store(*bytes);
  if (!store) return err("解析监控站点失败：" + store.error());
  return store;
}

// Load, change and save under the lock; `change` fails without anything written.
template <class Change>
Result<std::vector<MonitorSite>> change_store(Change change) {
  auto path = monitor_store_path();
  if (!path) return path.take_error();
  auto lock = lock_store(*path);
  if (!lock) return lock.take_error();
  auto store = read_or_seed(*path, true);
  if (!store) return store.take_error();
  if (auto st = change(*store); !st) return st.take_error();
  if (auto st = save_monitor_store(*store); !st) return st.take_error();
  auto reloaded = read_or_seed(*path, true);
  if (!reloaded) return reloaded.take_error();
  sort_sites_by_name(reloaded->sites);
  return std::move(reloaded->sites);
}

}  // namespace

Result<std::filesystem::path> monitor_store_path() {
  // The site list keeps its own failure text and refuses a folder whose name is not UTF-8, which
  // the file form cannot name; where the folder lies is the common rule, so that it is found on
  // Windows too, where HOME is seldom set.
  auto home = env::home_folder();
  if (!home || !text::is_valid_utf8(fs::path_to_utf8(*home))) return err(kNoHome);
  return *home / ".quenvara-monitor" / "monitor-sites.json";
}

Result<MonitorStore> load_monitor_store() {
  auto path = monitor_store_path();
  if (!path) return path.take_error();
  // Saves replace the file whole by a rename, so a read needs no lock.
  return read_or_seed(*path, false);
}

Status save_monitor_store(const MonitorStore& store) {
  auto path = monitor_store_path();
  if (!path) return path.take_error();
  if (auto st = fs::create_directories(path->parent_path()); !st) return err("创建监控目录失败：" + st.error());
  std::string text = monitor_store_file_text(store);
  if (auto st = fs::write_file_atomic(*path, text); !st) return err("写入监控站点失败：" + st.error());
  return {};
}

std::size_t remove_site_by_id(std::vector<MonitorSite>& sites, std::string_view id) {
  std::string_view wanted = text::trim(id);
  auto before = sites.size();
  std::erase_if(sites, [&](const MonitorSite& s) { return s.id == wanted; });
  return before - sites.size();
}

bool site_name_less(const MonitorSite& a, const MonitorSite& b) {
  // std::string compares as unsigned bytes via char_traits<char>::compare (memcmp).
  return text::to_lower(a.name) < text::to_lower(b.name);
}

void sort_sites_by_name(std::vector<MonitorSite>& sites) { std::stable_sort(sites.begin(), sites.end(), site_name_less); }

Result<std::vector<MonitorSite>> list_monitor_sites() {
  auto store = load_monitor_store();
  if (!store) return store.take_error();
  sort_sites_by_name(store->sites);
  return std::move(store->sites);
}

Result<std::vector<MonitorSite>> upsert_monitor_site(MonitorSiteInput input) {
  return change_store([&](MonitorStore& store) -> Status {
    std::string name = text::trimmed(input.name);
    std::string url = text::trimmed(input.url);
    if (url.empty()) return err("站点地址不能为空。");
    if (!url.starts_with("http://") && !url.starts_with("https://")) url = "https://" + url;
    if (name.empty()) return err("站点名称不能为空。");
    std::string id = input.id ? text::trimmed(*input.id) : std::string();
    if (id.empty()) id = generate_site_id(store.sites);
    auto it = std::find_if(store.sites.begin(), store.sites.end(), [&](const MonitorSite& s) { return s.id == id; });
    if (it != store.sites.end()) {
      it->name = std::move(name);
      it->url = std::move(url);
    } else {
      store.sites.push_back(new_site(std::move(id), std::move(name), std::move(url)));
    }
    return {};
  });
}

Result<std::vector<MonitorSite>> delete_monitor_site(std::string site_id) {
  return change_store([&](MonitorStore& store) -> Status {
    if (remove_site_by_id(store.sites, site_id) == 0) return err("没有找到要删除的站点。");
    return {};
  });
}

}  // namespace qv::sites
