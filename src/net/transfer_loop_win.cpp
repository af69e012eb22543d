// The Windows transfer loop (POSIX: transfer_loop.cpp); the portable half is transfer.cpp.
#ifdef _WIN32
#include "net/transfer_loop.hpp"

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qv::net {
namespace {

// The transfer loop on Windows: one thread owns the multi handle and waits in libcurl's own
// poll, which a new transfer interrupts. Every call into the multi handle happens on this thread.
class TransferLoop {
 public:
  using Done = loop::Done;

  static TransferLoop& get() {
    // Intentionally leaked, like the runtime: transfers of detached tasks may still be open at exit.
    static TransferLoop* instance = new TransferLoop();
    return *instance;
  }

  // Adds the easy handle (not in use elsewhere) and calls done on the loop thread when it ends.
  void start(CURL* easy, Done done) {
    {
      std::lock_guard lock(mutex_);
      pending_.emplace_back(easy, std::move(done));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  TransferLoop() {
    multi_ = curl_multi_init();
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      std::vector<std::pair<CURL*, Done>> added;
      {
        std::lock_guard lock(mutex_);
        added.swap(pending_);
      }
      for (auto& [easy, done] : added) loop::add(multi_, easy, std::move(done));
      int running = 0;
      curl_multi_perform(multi_, &running);
      loop::finish(multi_);
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  std::mutex mutex_;
  std::vector<std::pair<CURL*, Done>> pending_;
  CURLM* multi_ = nullptr;
};

}  // namespace

void loop::start(CURL* easy, Done done) { TransferLoop::get().start(easy, std::move(done)); }

}  // namespace qv::net
#endif
