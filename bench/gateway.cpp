// The loopback gateway of the usage-summary figure: answers the statistics request of every
// window with a small envelope, keeps connections open, and prints its port on stdout.
//
//   bench-gateway        (ends when its standard input closes)
#include <httplib.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

int main() {
  httplib::Server server;
  server.set_keep_alive_max_count(1000);
  server.set_tcp_nodelay(true);  // headers and body go out in separate writes
  server.Get("/api/log/self/stat", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"success":true,"message":"","data":{"quota":123456,"tokens":789}})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::thread t([&] { server.listen_after_bind(); });
  std::printf("%d\n", port);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  t.join();
  return 0;
}
