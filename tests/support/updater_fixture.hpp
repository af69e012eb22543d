/*
 * Runs a local HTTP server that plays the update feed and package host, and builds updater
 * settings that point at it. A test stores packages and picks the feed's reply and the delivery
 * mode; the server's threads read these under a mutex, so they can change between requests. The
 * hand-over in the settings only records the package, and Recorded collects the download events,
 * so a test can check both ends of an update.
 */
#pragma once
// The updater's tests: a loopback update feed serving signed packages, and a fixture with an
// updater pointed at it (settings with the test key, recorded progress).
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <thread>
#include <unistd.h>

#include <httplib.h>

#include "test_support.hpp"
#include "updater/updater.hpp"
#include "updater_test_signing.hpp"

namespace qv::test {

using namespace qv::updater;
namespace stdfs = std::filesystem;

// The fixed seed gives the same bytes on each run, and a shorter result is a prefix of a longer
// one. Such noise hardly compresses, so a ZIP holding it stays about as large.
inline std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// A loopback update feed. The feed route answers with whatever the test set last; packages are
// served with or without a length, cut short, or one byte a second.
class FeedServer {
 public:
  enum class Delivery { WithLength, WithoutLength, CutShort, NotFound, Trickle };

  // Routes are in place before the port is bound, and the constructor returns only once the server
  // runs, so a test can connect at once and the destructor's stop() finds a running server.
  FeedServer() {
    server_.Get("/api/assistant/version", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      last_query_ = {req.get_param_value("target"), req.get_param_value("arch"),
                     req.get_param_value("current_version")};
      res.status = feed_status_;
      if (feed_status_ != 204) res.set_content(feed_body_, "application/json");
    });
    server_.Get("/packages/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Counted before the lookup, so requests answered with 404 count too.
      ++package_requests_;
      auto it = packages_.find(req.matches[1]);
      if (it == packages_.end() || delivery_ == Delivery::NotFound) {
        res.status = 404;
        return;
      }
      // The providers below run after this handler has returned and dropped the lock, so they
      // share ownership of a copy instead of pointing into packages_.
      auto body = std::make_shared<std::string>(it->second);
      switch (delivery_) {
        case Delivery::WithLength:
          res.set_content(*body, "application/zip");
          break;
        case Delivery::WithoutLength:
          res.set_chunked_content_provider("application/zip", [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            // 250000 bytes go out as 100000, 100000 and 50000; the call at offset 250000 then ends
            // the body.
            std::size_t n = std::min<std::size_t>(100000, body->size() - offset);
            sink.write(body->data() + offset, n);
            return true;
          });
          break;
        case Delivery::CutShort:
          res.set_content_provider(body->size(), "application/zip",
                                   [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // The header promises the full size but half is sent: of 1001
                                     // bytes, 500 go out and the next call, at offset 500, returns
                                     // false.
                                     if (offset >= body->size() / 2) return false;  // drop the connection
                                     sink.write(body->data() + offset, body->size() / 2 - offset);
                                     return true;
                                   });
          break;
        case Delivery::Trickle:
          res.set_content_provider(body->size(), "application/zip",
                                   [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // Ends early once the client has gone or the server stops.
                                     for (int i = 0; i < 10 && !stopping_; ++i) {
                                       // Ten naps of 100 ms make one second a byte, yet let a stop
                                       // be noticed within about 100 ms.
                                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     }
                                     return !stopping_ && sink.is_writable() && sink.write(body->data() + offset, 1);
                                   });
          break;
        case Delivery::NotFound:
          break;
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FeedServer() {
    // Must come before the join, or a trickling provider could hold up the server's shutdown for
    // as long as its client stays.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string endpoint() const {
    return base() + "/api/assistant/version?target={{target}}&arch={{arch}}&current_version={{current_version}}";
  }

  void answer(int status, std::string body = {}) {
    std::lock_guard lock(mutex_);
    feed_status_ = status;
    feed_body_ = std::move(body);
  }
  void add_package(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    packages_[name] = std::move(bytes);
  }
  void deliver(Delivery d) {
    std::lock_guard lock(mutex_);
    delivery_ = d;
  }
  int package_requests() {
    std::lock_guard lock(mutex_);
    return package_requests_;
  }
  std::vector<std::string> last_query() {
    std::lock_guard lock(mutex_);
    return last_query_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  int feed_status_ = 204;
  std::string feed_body_;
  std::vector<std::string> last_query_;
  std::map<std::string, std::string> packages_;
  Delivery delivery_ = Delivery::WithLength;
  int package_requests_ = 0;
  std::atomic<bool> stopping_{false};
};

inline std::string feed_json(const std::string& version, const std::string& url, const std::string& signature) {
  json::Json doc = {{"version", version},
                    {"notes", "测试更新"},
                    {"date", "2025-06-01T08:00:00Z"},
                    {"platforms",
                     {{std::string(current_target()) + "-" + std::string(*current_arch()),
                       {{"url", url}, {"signature", signature}}}}}};
  return doc.dump();
}

struct Recorded {
  std::vector<DownloadEvent> events;
  // The callback keeps a pointer to this object, which must stay in place until the download is
  // over.
  DownloadObserver observer() {
    return [this](const DownloadEvent& e) { events.push_back(e); };
  }
  std::uint64_t progress_total() const {
    std::uint64_t sum = 0;
    for (const auto& e : events) {
      if (e.kind == DownloadEvent::Kind::Progress) sum += e.chunk_length;
    }
    return sum;
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  Settings settings(std::string public_key) {
    Settings s;
    s.endpoint = feed.endpoint();
    s.public_key = std::move(public_key);
    s.current_version = "0.1.0";
    s.target = std::string(current_target());
    s.arch = std::string(*current_arch());
    s.hand_over = [this](std::string_view package) {
      handed_over.emplace_back(package);
      // Raised after the package is stored, so a waiter that sees the count also finds the entry.
      ++hand_overs;
      return Status{};
    };
    s.can_install = [] { return Status{}; };
    return s;
  }

  FeedServer feed;
  test::ThrowawaySigner signer;
  std::vector<std::string> handed_over;
  std::atomic<int> hand_overs{0};

  // Hand-overs run on the blocking pool; waits until `n` have happened.
  bool await_hand_overs(int n) {
    // Waits at most about 2000 x 10 ms = 20 s. The result is false as well when more than n
    // hand-overs have happened.
    for (int i = 0; i < 2000 && hand_overs.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return hand_overs.load() == n;
  }
};

}  // namespace qv::test
