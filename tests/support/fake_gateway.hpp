#pragma once
// An in-process fake of the gateway for command tests: an HTTP server on 127.0.0.1 (random
// port, own threads) that answers from scripted replies and records every request it received.
//
//   test::FakeGateway gw;
//   gw.push("/api/user/self", test::Reply::ok(R"({"id":7,"username":"u"})"));
//   gw.push(test::Reply::json(R"({"success":false})", 500));   // any other path, in order
//   ... run the command with apiBaseUrl = gw.url() ...
//   auto reqs = gw.requests();   // method, raw target, headers, body, arrival time
//
// A request is answered from the queue of its route ("METHOD /path" first, then "/path"; the
// path without the query), then from the route's standing reply (`always`), then from the
// general queue; with nothing scripted it gets a 404 envelope naming the request.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "runtime/runtime.hpp"

namespace httplib {
class Server;
}

namespace qv::test {

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. Retry-After, Set-Cookie
  std::string body;                                          // sent byte for byte
  std::string content_type = "application/json";
  // Announce this Content-Length but send only `body`, then drop the connection.
  std::optional<std::size_t> declared_length;
  // Wait this long before answering.
  std::chrono::milliseconds delay{0};

  // A raw body with this status.
  static Reply json(std::string body, int status = 200);
  // {"success":true,"data":DATA} with DATA given as JSON text.
  static Reply ok(std::string_view data_json);
  // A body that ends early: `body` is sent, `declared` bytes are announced.
  static Reply truncated(std::string body, std::size_t declared, int status = 200);

  Reply& header(std::string name, std::string value) &;
  Reply&& header(std::string name, std::string value) &&;
};

struct Received {
  std::string method;
  std::string target;  // the raw request target, query included
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remote_port = 0;  // the client's port: equal ports mean a reused connection
  std::chrono::steady_clock::time_point at;  // when the request had arrived in full

  // First value of this header (ASCII case-insensitive name), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

class FakeGateway {
 public:
  FakeGateway();
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT", no trailing slash
  int port() const { return port_; }

  // Answers for any request that its route does not answer, in order.
  void push(Reply reply);
  // Answers for one route, in order. Route: "/path" or "METHOD /path".
  void push(const std::string& route, Reply reply);
  // The answer for a route whenever its queue is empty.
  void always(const std::string& route, Reply reply);

  std::vector<Received> requests() const;
  std::size_t count() const;
  // Forgets the received requests and every scripted reply.
  void reset();

  // Stops listening; later connections are refused.
  void stop();

 private:
  Reply answer_for(const Received& r);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex m_;
  std::deque<Reply> general_;
  std::map<std::string, std::deque<Reply>> queues_;
  std::map<std::string, Reply> standing_;
  std::vector<Received> received_;
};

// A URL on 127.0.0.1 where nothing listens (connections are refused).
std::string refused_url();

// Runs an awaitable on the runtime's workers and waits for its result.
template <class T>
T run_await(asio::awaitable<T> task) {
  return asio::co_spawn(runtime::Runtime::get().workers(), std::move(task), asio::use_future).get();
}

}  // namespace qv::test
