// qv_hold_lock: another process holding a lock file, for tests of those who wait for it.
//
//   qv_hold_lock LOCK READY RELEASE   takes LOCK, then creates READY, and holds the lock until
//                                     the file RELEASE exists (60 s at most)
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "support/file_lock.hpp"
#include "support/fs.hpp"

using namespace qv;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: qv_hold_lock LOCK READY RELEASE\n";
    return 2;
  }
  auto lock = fs::lock_file(fs::path_from_utf8(argv[1]));
  if (!lock) {
    std::cerr << lock.error() << "\n";
    return 1;
  }
  if (auto made = fs::write_file_atomic(fs::path_from_utf8(argv[2]), ""); !made) {
    std::cerr << made.error() << "\n";
    return 1;
  }
  const auto release = fs::path_from_utf8(argv[3]);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}
