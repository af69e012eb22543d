// quenvara-invoke NAME [JSON]: runs one command through the real dispatcher and runtime,
// without a window. Success prints the JSON result and exits 0; failure prints the error text
// and exits 1. Without arguments it prints its usage and the names of the commands it knows, from
// the dispatcher's own table, and exits 2.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "runtime/runtime.hpp"
#include "support/json.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "support/win32.hpp"
// After windows.h:
#include <shellapi.h>
#endif

namespace {

// The arguments as UTF-8. (Windows hands main() the ANSI code page's rendering, which loses
// every character outside it; the wide command line has them all.)
std::vector<std::string> utf8_arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(qv::win::narrow(wide[i]));
  ::LocalFree(wide);
  return out;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc_in, char** argv_in) {
  using namespace qv;
#ifdef _WIN32
  // The output is UTF-8 bytes, exactly as on other platforms: no CR before each LF.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
  std::vector<std::string> args = utf8_arguments(argc_in, argv_in);
  const int argc = static_cast<int>(args.size());
  if (argc < 2) {
    std::cout << "usage: quenvara-invoke NAME [JSON-ARGUMENTS]\ncommands:\n";
    for (const auto& row : app::dispatcher().rows()) std::cout << "  " << row.name << "\n";
    std::cout.flush();
    return 2;
  }
  if (argc > 3) {
    std::cerr << "usage: quenvara-invoke NAME [JSON-ARGUMENTS]\n";
    return 2;
  }
  command::Payload payload = json::Json::object();
  if (argc == 3) {
    auto parsed = json::parse_json(args[2]);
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
  request.name = args[1];
  request.args = std::move(payload);
  request.responder = command::Responder([&](command::Answer a) {
    std::lock_guard lock(m);
    answer = std::move(a);
    cv.notify_all();
  });

  if (!app::dispatcher().invoke(std::move(request))) {
    std::cout << command::not_found_text(args[1]) << std::endl;
    runtime::end_process(1);
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return answer.has_value(); });
  if (answer->ok) {
    std::cout << json::dump_compact(answer->value) << std::endl;
  } else {
    std::cout << (answer->value.is_string() ? answer->value.get<std::string>() : json::dump_compact(answer->value))
              << std::endl;
  }
  // Detached work (if any) is not waited for.
  runtime::end_process(answer->ok ? 0 : 1);
}
