/*
 * Serves scripted replies over real loopback connections and logs what arrived. One handler,
 * registered for every path, copies the request, lets `answer_for` pick the reply, logs the
 * request and only then sends. Server threads and the test share the queues, standing replies and
 * log under `m_`. The constructor returns once the server loop runs, and `stop` ends that loop
 * before joining its thread.
 */
#include "fake_gateway.hpp"

#include <httplib.h>
#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>

#include "support/text.hpp"

namespace qv::test {

Reply Reply::json(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::ok(std::string_view data_json) {
  // The data is pasted in as it stands: 7 gives {"success":true,"data":7}, and a string has to
  // bring its own quotes.
  return json(R"({"success":true,"data":)" + std::string(data_json) + "}");
}

Reply Reply::truncated(std::string body, std::size_t declared, int status) {
  Reply r = json(std::move(body), status);
  // The body ends early only if `declared` exceeds its size: with 5 bytes sent and 10 announced,
  // the client waits for 5 that never come.
  r.declared_length = declared;
  return r;
}

Reply& Reply::header(std::string name, std::string value) & {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// For temporaries: returning an rvalue lets a chain such as Reply::ok(...).header(...) be moved
// into `push` instead of copied.
Reply&& Reply::header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

std::optional<std::string> Received::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::iequals_ascii(k, name)) return v;
  }
  return std::nullopt;
}

std::size_t Received::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& h : headers) n += text::iequals_ascii(h.first, name) ? 1 : 0;
  return n;
}

FakeGateway::FakeGateway() : server_(std::make_unique<httplib::Server>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Received r;
    r.at = std::chrono::steady_clock::now();
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    r.body = req.body;
    r.remote_port = req.remote_port;
    // `answer_for` takes `m_` itself, so it must be called outside the lock below; std::mutex is
    // not recursive.
    Reply reply = answer_for(r);
    {
      // Logged before anything is sent, so a client that has its answer will find its request in
      // `requests()`.
      std::lock_guard lock(m_);
      received_.push_back(std::move(r));
    }
    // The lock is released by now, so a slow reply holds up neither other requests nor the test's
    // own calls.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.headers.emplace(k, v);
    if (reply.declared_length) {
      // The provider runs after this handler has returned and `reply` is gone, so it shares
      // ownership of a copy of the body.
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(*reply.declared_length, reply.content_type,
                               [body](size_t, size_t, httplib::DataSink& sink) {
                                 if (!body->empty()) sink.write(body->data(), body->size());
                                 return false;  // abort: the connection is closed short
                               });
    } else if (reply.content_type.empty()) {
      res.body = reply.body;
    } else {
      res.set_content(reply.body, reply.content_type);
    }
  };
  const std::string all = ".*";
  server_->Get(all, handler);
  server_->Post(all, handler);
  server_->Put(all, handler);
  server_->Patch(all, handler);
  server_->Delete(all, handler);
  server_->Options(all, handler);
  // Idle keep-alive connections hold up stop() until they time out; keep that short, yet longer
  // than the 1.3 s retry wait so one command's connection survives its waits.
  server_->set_keep_alive_timeout(2);
  // Binding before the thread starts makes the port known to `url()` and lets a failure throw
  // while there is no thread to join.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake gateway: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only stops a running loop; wait for it so that a quick stop cannot hang.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeGateway::~FakeGateway() { stop(); }

void FakeGateway::stop() {
  // No longer joinable after the first stop, so the destructor can follow an explicit `stop()`.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FakeGateway::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeGateway::push(Reply reply) {
  std::lock_guard lock(m_);
  general_.push_back(std::move(reply));
}

void FakeGateway::push(const std::string& route, Reply reply) {
  std::lock_guard lock(m_);
  queues_[route].push_back(std::move(reply));
}

void FakeGateway::always(const std::string& route, Reply reply) {
  std::lock_guard lock(m_);
  standing_[route] = std::move(reply);
}

std::vector<Received> FakeGateway::requests() const {
  std::lock_guard lock(m_);
  return received_;
}

std::size_t FakeGateway::count() const {
  std::lock_guard lock(m_);
  return received_.size();
}

void FakeGateway::reset() {
  std::lock_guard lock(m_);
  general_.clear();
  queues_.clear();
  standing_.clear();
  received_.clear();
}

Reply FakeGateway::answer_for(const Received& r) {
  std::lock_guard lock(m_);
  // Both queues are tried before either standing reply: with "GET /a" standing and one reply
  // queued for "/a", the first GET /a takes the queued one and later ones the standing one. Queued
  // replies are used up, standing ones copied. A drained queue stays in the map, hence the check
  // for empty.
  for (const std::string& route : {r.method + " " + r.path, r.path}) {
    if (auto it = queues_.find(route); it != queues_.end() && !it->second.empty()) {
      Reply reply = std::move(it->second.front());
      it->second.pop_front();
      return reply;
    }
  }
  for (const std::string& route : {r.method + " " + r.path, r.path}) {
    if (auto it = standing_.find(route); it != standing_.end()) return it->second;
  }
  if (!general_.empty()) {
    Reply reply = std::move(general_.front());
    general_.pop_front();
    return reply;
  }
  return Reply::json(R"({"success":false,"message":"fake gateway: nothing scripted for )" + r.method + " " + r.path +
                         "\"}",
                     404);
}

std::string refused_url() {
  // Bind an ephemeral port without listening: connections to it are refused.
  static int fd = [] {
    // Runs once per process, and the socket stays open afterwards: that keeps the port taken, so
    // no other server can be given it, and later calls return the same URL.
    auto s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return s;
  }();
  sockaddr_in addr{};
  // The bind asked for port 0, so the number the system chose has to be read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace qv::test
