// The program's stand-ins for libcurl and libzip (src/net/curl_on_demand.cpp and
// src/updater/zip_on_demand.cpp): this test is linked like the program, without either library,
// so every call below goes through them. Nothing is loaded before the first call; after it, calls reach the library with
// their arguments intact, whatever the type of a setopt argument.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <link.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "updater/handover.hpp"

namespace {

bool loaded(const std::string& soname) {
  struct Search {
    std::string name;
    bool found = false;
  } search{soname};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && std::string(info->dlpi_name).find(s->name) != std::string::npos) s->found = true;
        return 0;
      },
      &search);
  return search.found;
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

TEST(LibsOnDemand, CurlLoadsOnFirstCallAndForwardsEveryKindOfArgument) {
  ASSERT_FALSE(loaded("libcurl.so")) << "libcurl is linked or loaded at start";

  httplib::Server server;
  std::string seen_agent;
  server.Get("/hello", [&](const httplib::Request& req, httplib::Response& res) {
    seen_agent = req.get_header_value("User-Agent");
    res.set_content("hello, 12345", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  EXPECT_TRUE(loaded("libcurl.so"));
  CURLSH* share = curl_share_init();
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT), CURLSHE_OK);  // int
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hello";
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "X-Test: 1");
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), CURLE_OK);               // string
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_USERAGENT, "on-demand/1"), CURLE_OK);        // string
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers), CURLE_OK);             // list
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_SHARE, share), CURLE_OK);                    // object
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L), CURLE_OK);              // long
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect), CURLE_OK);         // function
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body), CURLE_OK);                // pointer
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1} << 20), CURLE_OK);  // off_t
  EXPECT_EQ(curl_easy_perform(easy), CURLE_OK);
  long status = 0;
  EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "hello, 12345");
  EXPECT_EQ(seen_agent, "on-demand/1");

  // A size limit below the answer's: the off_t argument arrived as a number, not as garbage.
  body.clear();
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{4});
  EXPECT_EQ(curl_easy_perform(easy), CURLE_FILESIZE_EXCEEDED);
  EXPECT_STREQ(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED), "Maximum file size exceeded");

  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  curl_share_cleanup(share);
  server.stop();
  serving.join();
}

TEST(LibsOnDemand, ZipLoadsOnFirstCallAndReadsAPackage) {
  ASSERT_FALSE(loaded("libzip.so")) << "libzip is linked or loaded at start";
  std::ifstream in(QV_PACKAGE_FIXTURE, std::ios::binary);
  ASSERT_TRUE(in) << QV_PACKAGE_FIXTURE;
  const std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  auto exe = qv::updater::read_executable_from_zip(package, "quenvara-assistant", 1 << 20);
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(*exe, "#!/bin/sh\necho updated\n");
  EXPECT_TRUE(loaded("libzip.so"));

  // The library's own error texts come through.
  auto broken = qv::updater::read_executable_from_zip(package.substr(0, package.size() / 2), "quenvara-assistant", 1 << 20);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("ZIP"), std::string::npos) << broken.error();
}

}  // namespace
