// qv_quit_in_flight PORT CERT FILE: quits the way the program quits while gateway transfers over
// TLS are under way. Clients of the real HTTP client fetch https://127.0.0.1:PORT/data over and
// over on the runtime's workers, a blocking job keeps rewriting FILE, and once the transfers
// run the program's end of process comes at a random moment. Prints one line before it ends
// (left in stdout's buffer): "quit after N transfers".
//
// The server's certificate CERT is trusted in a private mount namespace, bound over libcurl's
// own CA bundle; where namespaces are not allowed the line says "untrusted" and every
// handshake fails at the verification (the TLS library is still at work in each).
#ifndef _WIN32
#include <curl/curl.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "gateway/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/fs.hpp"

namespace {

constexpr int kClients = 4;

bool write_text(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

// Before any thread starts: unshare refuses a process with threads.
bool trust_certificate(const char* cert) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->cainfo == nullptr) return false;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount(cert, info->cainfo, nullptr, MS_BIND, nullptr) == 0;
}

std::atomic<int> transfers{0};

asio::awaitable<void> fetch_forever(std::string url) {
  auto client = qv::gateway::make_http_client(false);
  if (!client) co_return;
  qv::gateway::HttpRequest request;
  request.url = std::move(url);
  for (;;) {
    auto answer = co_await client->send(request);
    if (answer && answer->status == 200 && answer->body) ++transfers;
    if (!answer) co_await qv::runtime::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qv_quit_in_flight PORT CERT FILE\n");
    return 2;
  }
  const bool trusted = trust_certificate(argv[2]);
  const std::string url = std::string("https://127.0.0.1:") + argv[1] + "/data";
  for (int i = 0; i < kClients; ++i) qv::runtime::Runtime::get().spawn(fetch_forever(url));

  // Every version of the file is whole: a version number and a body whose length follows it.
  qv::runtime::post_blocking([file = std::filesystem::path(argv[3])] {
    for (int version = 1;; ++version) {
      std::string body(static_cast<std::size_t>(1000 + (version % 7) * 4096), static_cast<char>('a' + version % 26));
      (void)qv::fs::write_file_atomic(file, std::to_string(version) + "\n" + body + "\nend\n");
    }
  });

  // Quit while the transfers run: after the first one (with a trusted certificate) and a
  // random moment more.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (trusted && transfers.load() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::random_device rd;
  std::this_thread::sleep_for(std::chrono::milliseconds(20 + rd() % 150));
  std::printf("quit after %d transfers%s\n", transfers.load(), trusted ? "" : " (untrusted)");
  qv::runtime::end_process(0);
}
#else
int main() { return 2; }
#endif
