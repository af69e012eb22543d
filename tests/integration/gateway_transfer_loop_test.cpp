// Transfers hold no thread: with a thousand requests stalled on a server that never answers,
// a command against a healthy server answers as fast as its own transfer allows. POSIX only:
// the stalling server is written on POSIX sockets and raises the descriptor limit.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "fake_gateway.hpp"
#include "gateway/client.hpp"
#include "test_support.hpp"

namespace gw = qv::gateway;
using qv::json::Json;
using qv::test::FakeGateway;
using qv::test::Reply;
using namespace std::chrono_literals;

namespace {

// Each stalled request costs two descriptors in this process, so raising this number also raises
// the limit the test needs before it runs.
constexpr int kStalled = 1000;

// Accepts every connection and never answers; closing it ends the stalled transfers.
class StallServer {
 public:
  // Port 0 lets the kernel choose a free port, which getsockname then reads back. The backlog of
  // 4096 is meant to hold the whole burst of connections. The thread starts last because its loop
  // uses the listening socket and the wake pipe from its first step.
  StallServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_fd_, 4096) != 0) std::abort();
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) std::abort();
    thread_ = std::thread([this] { accept_loop(); });
  }
  // The byte in the pipe wakes the poll, which has no timeout. The join must come before the
  // closing: until then the loop thread still polls these descriptors and may append to accepted_,
  // which has no lock.
  ~StallServer() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : accepted_) ::close(fd);
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return count_.load(); }
  int requested() const { return requested_.load(); }  // connections whose request arrived

 private:
  // Slot 0 is the listening socket, slot 1 the wake pipe, and clients follow from index 2. Until
  // the destructor has joined the thread, only this loop touches accepted_.
  void accept_loop() {
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    char buf[4096];
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[1].revents != 0) return;
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        (void)!::read(fds[i].fd, buf, sizeof buf);  // the request, read and never answered
        // poll skips negative descriptors, so a served connection stays open without waking the
        // loop again, and each one is counted once at most. The descriptor itself remains in
        // accepted_ for closing.
        fds[i].fd = -1;
        ++requested_;
      }
      if (fds[0].revents != 0) {
        // One connection is taken per round. Others still in the queue make the next poll return
        // at once, so none is lost.
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        accepted_.push_back(fd);
        fds.push_back({fd, POLLIN, 0});
        ++count_;
      }
    }
  }
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::vector<int> accepted_;
  // Atomic because the loop thread counts while the test thread reads.
  std::atomic<int> count_{0};
  std::atomic<int> requested_{0};
  std::thread thread_;
};

// Both parameters are taken by value, because the coroutine runs on after the spawning statement
// has ended and references could dangle. Each call builds its own client, so no two share a
// connection.
asio::awaitable<void> stalled_call(std::string url, std::shared_ptr<std::atomic<int>> ended) {
  auto client = gw::build_http_client();
  if (client) {
    gw::HttpRequest req;
    req.url = url + "/api/user/self";
    (void)co_await gw::send_with_retry(*client, std::move(req));
  }
  // Counted on every way out, even if no client could be built, so an early end shows up in the
  // test's check for zero.
  ++*ended;
}

// The predicate is asked before the clock is looked at, so it runs at least once, even with a zero
// limit.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

TEST(TransferLoop, AThousandStalledRequestsLeaveAHealthyCommandFast) {
  // Two descriptors per stalled request live in this process (client and server side).
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &files);
  // 2 * 1000 + 256 = 2256 descriptors: both ends of every stalled connection plus a reserve for
  // the rest of the process.
  if (files.rlim_cur < 2 * kStalled + 256) GTEST_SKIP() << "the descriptor limit is too low: " << files.rlim_cur;

  // Lives outside the inner block, since the last check reads it after the stalling server has
  // been destroyed.
  auto ended = std::make_shared<std::atomic<int>>(0);
  {
    StallServer stall;
    for (int i = 0; i < kStalled; ++i) qv::runtime::Runtime::get().spawn(stalled_call(stall.url(), ended));
    EXPECT_TRUE(wait_until([&] { return stall.requested() == kStalled; }, 10s))
        << "sent at once: " << stall.requested() << " of " << kStalled;

    FakeGateway healthy;
    healthy.always("/api/user/self", Reply::ok(R"({"id":7,"username":"u"})"));
    const Json args{{"apiBaseUrl", healthy.url()}, {"token", "t"}, {"userId", 7}};
    std::vector<double> latencies;
    for (int round = 0; round < 5; ++round) {
      const auto start = std::chrono::steady_clock::now();
      auto answer = qv::test::dispatch("validate_auth_token", args);
      latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      ASSERT_TRUE(answer.ok) << qv::json::dump_compact(answer.value);
    }
    std::cout << "[figures] healthy command with " << stall.accepted() << " stalled requests open, ms:";
    for (double ms : latencies) std::cout << ' ' << ms;
    std::cout << '\n';
    // The slowest of the five rounds is judged, so one command held up behind the stalled ones
    // cannot vanish in an average.
    EXPECT_LT(*std::max_element(latencies.begin(), latencies.end()), 50.0);
    EXPECT_EQ(ended->load(), 0) << "stalled requests ended before their server went away";
  }
  // The server is gone: every stalled request ends now, not after its 24 s.
  EXPECT_TRUE(wait_until([&] { return ended->load() == kStalled; }, 10s)) << ended->load() << " ended";
}
#endif
