// The floor of the usage-summary figure: twelve GET requests over one libcurl easy handle (one
// connection), options set once, the bodies kept in memory; what a command that asks the gateway
// twelve times cannot do with less.
//
//   bench-curl-loop BASE_URL      (e.g. http://127.0.0.1:PORT)
#include <curl/curl.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {
size_t keep(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer t");
  headers = curl_slist_append(headers, "New-Api-User: 1");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const long now = static_cast<long>(std::time(nullptr));
  int failures = 0;
  for (int i = 0; i < 12; ++i) {
    const long start = now - 86400 + 7200L * i;
    const std::string url = std::string(argv[1]) + "/api/log/self/stat?type=2&start_timestamp=" +
                            std::to_string(start) + "&end_timestamp=" + std::to_string(start + 7199);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    body.clear();
    if (curl_easy_perform(curl) != CURLE_OK) ++failures;
  }
  std::printf("%s\n", failures == 0 ? "ok" : "failed");
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return failures == 0 ? 0 : 1;
}
