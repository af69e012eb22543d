// Quitting while gateway transfers over TLS run: the process ends with its exit code, its
// standard output flushed and the files it was writing whole, every time. (An exit that ran the
// exit handlers let the TLS library free its global state under a worker inside a handshake:
// "free(): invalid pointer", in most runs.) POSIX only: the helper trusts the test's certificate
// in a private mount namespace; on Windows the same end (ExitProcess) stops the other threads
// before any library's clean-up runs.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "test_support.hpp"

namespace {

constexpr int kRuns = 120;

// The file as the helper writes it: "VERSION\nBODY\nend\n", the body's length set by VERSION.
bool is_whole_version(const std::string& text) {
  const auto nl = text.find('\n');
  if (nl == std::string::npos) return false;
  const int version = std::atoi(text.substr(0, nl).c_str());
  const std::string body(static_cast<std::size_t>(1000 + (version % 7) * 4096), static_cast<char>('a' + version % 26));
  return version > 0 && text == std::to_string(version) + "\n" + body + "\nend\n";
}

}  // namespace

TEST(Quit, EndsCleanlyWhileTlsTransfersRun) {
  qv::test::TempDir dir;
  const std::string cert = (dir.path() / "cert.pem").string();
  const std::string key = (dir.path() / "key.pem").string();
  auto made = qv::test::run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                     "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                                     "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.exit_code, 0) << "openssl: " << made.err;

  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  const std::string payload(16 * 1024, 'x');
  server.Get("/data", [&](const httplib::Request&, httplib::Response& res) { res.set_content(payload, "text/plain"); });
  // A handshake for every request, as every command's client of its own makes one.
  server.set_keep_alive_max_count(1);
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  int abnormal = 0;
  int untrusted = 0;
  std::string first_failure;
  for (int run = 0; run < kRuns; ++run) {
    const auto file = dir.path() / "written.txt";
    qv::test::write_text(file, "0\n");
    auto r = qv::test::run_process({QV_QUIT_HELPER_PATH, std::to_string(port), cert, file.string()});
    const std::string written = qv::test::read_text(file);
    const bool trusted = r.out.find("(untrusted)") == std::string::npos;
    if (!trusted) ++untrusted;
    // The line left in stdout's buffer arrived, and with a trusted certificate transfers had run.
    const bool printed = r.out.starts_with("quit after ") && r.out.ends_with("\n") &&
                         (!trusted || !r.out.starts_with("quit after 0 "));
    if (r.exit_code != 0 || !printed || !(written == "0\n" || is_whole_version(written))) {
      ++abnormal;
      if (first_failure.empty()) {
        first_failure = "exit code " + std::to_string(r.exit_code) + ", stdout \"" + r.out + "\", stderr \"" +
                        r.err.substr(0, 300) + "\", file of " + std::to_string(written.size()) + " bytes";
      }
    }
  }
  server.stop();
  serving.join();
  if (untrusted > 0) std::cout << "note: " << untrusted << " runs without a trusted certificate\n";
  EXPECT_EQ(abnormal, 0) << "of " << kRuns << " runs; the first: " << first_failure;
}
#endif
