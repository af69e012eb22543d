// The POSIX transfer loop (Windows: transfer_loop_win.cpp); the portable half is transfer.cpp.
#ifndef _WIN32
#include "net/transfer_loop.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include <asio/defer.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "runtime/runtime.hpp"

namespace qv::net {
namespace {

// The transfer loop: the multi handle lives on the runtime's workers behind a strand, so every
// call into it is serialised. libcurl tells it which sockets to watch and when its next timeout
// falls; the workers' reactor waits on them and hands each event back through the strand. A
// stalled gateway holds a socket and a timer, never a thread, and a command and its transfers
// share a thread: no hand-over to another thread and back on every request.
class TransferLoop {
 public:
  using Done = loop::Done;

  static TransferLoop& get() {
    // Intentionally leaked, like the runtime: transfers of detached tasks may still be open at exit.
    static TransferLoop* instance = new TransferLoop();
    return *instance;
  }

  // Adds the easy handle (not in use elsewhere) and calls done on the strand when it ends.
  void start(CURL* easy, Done done) {
    // A continuation of the caller: from a worker it runs next on the same thread.
    asio::defer(strand_, [this, easy, done = std::move(done)]() mutable { loop::add(multi_, easy, std::move(done)); });
  }

 private:
  using Strand = asio::strand<asio::io_context::executor_type>;

  struct Watch {
    explicit Watch(const Strand& strand) : descriptor(strand) {}
    ~Watch() { retire(); }
    void retire() {
      gone = true;
      // The socket belongs to libcurl: stop watching it but never close it here.
      if (descriptor.is_open()) (void)descriptor.release();
    }
    asio::posix::basic_stream_descriptor<Strand> descriptor;
    curl_socket_t fd = CURL_SOCKET_BAD;
    int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
    bool reading = false;
    bool writing = false;
    bool gone = false;
  };

  TransferLoop() : strand_(asio::make_strand(runtime::Runtime::get().workers())), timer_(strand_) {
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &TransferLoop::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &TransferLoop::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, static_cast<void*>(this));
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* self_ptr, void* socket_ptr) {
    auto* self = static_cast<TransferLoop*>(self_ptr);
    auto* known = static_cast<Watch*>(socket_ptr);
    if (what == CURL_POLL_REMOVE) {
      if (known != nullptr) self->forget(known);
      return 0;
    }
    std::shared_ptr<Watch> w;
    if (known != nullptr) {
      w = self->watches_.at(known);
    } else {
      // A socket new to the library; a watch left on an earlier socket of this number goes.
      if (auto old = self->by_fd_.find(fd); old != self->by_fd_.end()) self->forget(old->second);
      w = std::make_shared<Watch>(self->strand_);
      w->fd = fd;
      asio::error_code ec;
      (void)w->descriptor.assign(fd, ec);
      if (ec) return -1;  // the library fails this transfer
      self->watches_.emplace(w.get(), w);
      self->by_fd_[fd] = w.get();
      curl_multi_assign(self->multi_, fd, w.get());
    }
    w->wanted = what;
    self->arm(w);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self_ptr) {
    auto* self = static_cast<TransferLoop*>(self_ptr);
    // Each request replaces the one before: a waiting timer is cancelled, a queued zero timeout dropped.
    self->timer_.cancel();
    const std::uint64_t due = ++self->timer_generation_;
    if (timeout_ms < 0) return 0;
    // Even a zero timeout goes through the strand: the library must not be re-entered from here.
    // It needs no timer: the strand runs it next.
    if (timeout_ms == 0) {
      asio::defer(self->strand_, [self, due] {
        if (due == self->timer_generation_) self->act(CURL_SOCKET_TIMEOUT, 0);
      });
      return 0;
    }
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer_.async_wait([self](const asio::error_code& ec) {
      if (!ec) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void forget(Watch* w) {
    auto it = watches_.find(w);
    if (it == watches_.end()) return;
    if (auto f = by_fd_.find(w->fd); f != by_fd_.end() && f->second == w) by_fd_.erase(f);
    it->second->retire();
    watches_.erase(it);
  }

  void arm(const std::shared_ptr<Watch>& w) {
    if ((w->wanted & CURL_POLL_IN) != 0 && !w->reading) {
      w->reading = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_read, [this, w](const asio::error_code& ec) {
        w->reading = false;
        if (ec || w->gone || (w->wanted & CURL_POLL_IN) == 0) return;
        act(w->fd, CURL_CSELECT_IN);
        if (!w->gone) arm(w);
      });
    }
    if ((w->wanted & CURL_POLL_OUT) != 0 && !w->writing) {
      w->writing = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_write, [this, w](const asio::error_code& ec) {
        w->writing = false;
        if (ec || w->gone || (w->wanted & CURL_POLL_OUT) == 0) return;
        act(w->fd, CURL_CSELECT_OUT);
        if (!w->gone) arm(w);
      });
    }
  }

  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    loop::finish(multi_);
  }

  Strand strand_;
  asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Strand> timer_;
  // Counts the library's timer requests (see on_timer).
  std::uint64_t timer_generation_ = 0;
  CURLM* multi_ = nullptr;
  std::unordered_map<Watch*, std::shared_ptr<Watch>> watches_;
  std::unordered_map<curl_socket_t, Watch*> by_fd_;
};

}  // namespace

void loop::start(CURL* easy, Done done) { TransferLoop::get().start(easy, std::move(done)); }

}  // namespace qv::net
#endif
