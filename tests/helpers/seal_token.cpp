// qv_seal_token: the token protection of one process, for tests that start several at once.
//
//   qv_seal_token seal STORE GO TEXT     waits until the file GO exists, seals TEXT, prints it
//   qv_seal_token open STORE SEALED...   prints each opened text on a line of its own ("!" and the
//                                        error for one that does not open); exit code 1 then
//
// STORE is a key file (the protector holds only that store) or "program": the program's own
// stores (Secret Service, else the key file; in builds with the desktop shell).
// Before it waits, a seal leaves an empty file named "ready-" and a random number beside GO.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shell/protect.hpp"
#include "support/fs.hpp"
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#ifdef QV_WITH_DESKTOP_SHELL
#include "shell/gtk/gtk_shell.hpp"
#endif

using namespace qv;

namespace {

std::vector<std::unique_ptr<shell::KeyStore>> stores_for(const std::string& store) {
  std::vector<std::unique_ptr<shell::KeyStore>> stores;
  if (store == "program") {
#ifdef QV_WITH_DESKTOP_SHELL
    stores = shell::gtk::token_key_stores();
#endif
  } else {
    stores.push_back(std::make_unique<shell::FileKeyStore>(fs::path_from_utf8(store)));
  }
  return stores;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  ::_setmode(::_fileno(stdout), _O_BINARY);  // "\n", as elsewhere
#endif
  const std::vector<std::string> args(argv, argv + argc);
  if (argc >= 5 && args[1] == "seal") {
    const auto go = fs::path_from_utf8(args[3]);
    std::random_device rd;
    (void)fs::create_file_exclusive(go.parent_path() / ("ready-" + std::to_string(rd())), "");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(go) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    shell::TextProtector protector(stores_for(args[2]));
    auto sealed = protector.protect(args[4]);
    if (!sealed) {
      std::cout << "!" << sealed.error() << std::endl;
      return 1;
    }
    std::cout << *sealed << std::endl;
    return 0;
  }
  if (argc >= 3 && args[1] == "open") {
    shell::TextProtector protector(stores_for(args[2]));
    int code = 0;
    for (int i = 3; i < argc; ++i) {
      auto opened = protector.unprotect(args[static_cast<std::size_t>(i)]);
      if (!opened) code = 1;
      std::cout << (opened ? *opened : "!" + opened.error()) << "\n";
    }
    std::cout.flush();
    return code;
  }
  std::cerr << "usage: qv_seal_token seal STORE GO TEXT | open STORE SEALED...\n";
  return 2;
}
