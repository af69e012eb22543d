// Processes that seal a token for the first time at the same moment end up with one key: every
// sealed text opens afterwards. (When the key file was replaced by the last process to make one,
// the texts of the others never opened again, and their users were signed out.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

#ifdef _WIN32
constexpr int kTrials = 10;  // a process start under Wine takes most of a second
#else
constexpr int kTrials = 20;
#endif
constexpr int kProcesses = 4;

int ready_count(const std::filesystem::path& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("ready-")) ++n;
  }
  return n;
}

}  // namespace

TEST(ProtectionKeyRace, ProcessesMakingTheKeyAtOnceShareOne) {
  int lost = 0;
  std::string first_loss;
  for (int trial = 0; trial < kTrials; ++trial) {
    qv::test::TempDir dir;
    const std::string key_file = (dir.path() / "keys" / "token.key").string();
    const auto go = dir.path() / "go";
    std::vector<qv::test::ProcessResult> results(kProcesses);
    std::vector<std::thread> running;
    for (int i = 0; i < kProcesses; ++i) {
      running.emplace_back([&, i] {
        results[static_cast<std::size_t>(i)] = qv::test::run_process(
            {QV_SEAL_HELPER_PATH, "seal", key_file, go.string(), "token-" + std::to_string(i)});
      });
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ready_count(dir.path()) < kProcesses && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    qv::test::write_text(go, "");
    for (auto& t : running) t.join();

    std::vector<std::string> open = {QV_SEAL_HELPER_PATH, "open", key_file};
    std::string expected;
    for (int i = 0; i < kProcesses; ++i) {
      const auto& r = results[static_cast<std::size_t>(i)];
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      std::string sealed = r.out.substr(0, r.out.find_last_not_of("\r\n") + 1);
      ASSERT_TRUE(sealed.starts_with("qv1:")) << sealed;
      open.push_back(sealed);
      expected += "token-" + std::to_string(i) + "\n";
    }
    auto opened = qv::test::run_process(open);
    if (opened.exit_code != 0 || opened.out != expected) {
      ++lost;
      if (first_loss.empty()) first_loss = opened.out;
    }
  }
  EXPECT_EQ(lost, 0) << "trials of " << kTrials << " in which a sealed text did not open; the first:\n" << first_loss;
}
