// quenvara-invoke NAME [JSON]: runs one command through the real dispatcher and runtime,
// without a window. Success prints the JSON result and exits 0; failure prints the error text
// and exits 1.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "app/commands.hpp"
#include "support/json.hpp"

int main(int argc, char** argv) {
  using namespace qv;
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: quenvara-invoke NAME [JSON-ARGUMENTS]\n";
    return 2;
  }
  command::Payload payload = json::Json::object();
  if (argc == 3) {
    auto parsed = json::parse_json(argv[2]);
    if (!parsed) {
      std::cerr << "quenvara-invoke: the arguments are not JSON: " << parsed.error() << "\n";
      return 2;
    }
    payload = std::move(*parsed);
  }

  std::mutex m;
  std::condition_variable cv;
  std::optional<command::Answer> answer;
  command::CommandRequest request;
  request.name = argv[1];
  request.args = std::move(payload);
  request.responder = command::Responder([&](command::Answer a) {
    std::lock_guard lock(m);
    answer = std::move(a);
    cv.notify_all();
  });

  if (!app::dispatcher().invoke(std::move(request))) {
    std::cout << command::not_found_text(argv[1]) << std::endl;
    std::_Exit(1);
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return answer.has_value(); });
  if (answer->ok) {
    std::cout << json::dump_compact(answer->value) << std::endl;
  } else {
    std::cout << (answer->value.is_string() ? answer->value.get<std::string>() : json::dump_compact(answer->value))
              << std::endl;
  }
  std::cout.flush();
  // Detached work (if any) is not waited for.
  std::_Exit(answer->ok ? 0 : 1);
}
