// libcurl for the program, loaded on its first use rather than at start: the library and what it
// brings (two TLS stacks, LDAP, SSH, RTMP, Kerberos) cost the window about 5 MB of memory from
// the first frame on, while nothing goes out until the user signs in or looks for an update.
//
// Each function below stands in for libcurl's own of the same name and forwards to it. Without
// the library every call fails the way libcurl reports a failure (a null handle or an error code).
// They stay out of the program's exported symbols (GTK's link flags export the program's), so
// that the loaded library's calls to its own functions never land here.
#include <sys/socket.h>
#include <sys/time.h>
#include <dlfcn.h>
#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

// (The system headers that curl.h includes come first, so that they keep their own visibility.)
#pragma GCC visibility push(hidden)
#include "support/library_on_demand.hpp"
#define CURL_DISABLE_TYPECHECK  // the type-checking macros would rename the definitions below
#include <curl/curl.h>

namespace {

struct CurlApi {
#define QV_CURL_FUNCTIONS(X)                                                                 \
  X(curl_global_init) X(curl_free) X(curl_slist_append) X(curl_slist_free_all)               \
  X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_reset) X(curl_easy_perform)             \
  X(curl_easy_setopt) X(curl_easy_getinfo) X(curl_easy_strerror)                             \
  X(curl_multi_init) X(curl_multi_setopt) X(curl_multi_add_handle) X(curl_multi_remove_handle) \
  X(curl_multi_perform) X(curl_multi_poll) X(curl_multi_wakeup) X(curl_multi_info_read)       \
  X(curl_multi_socket_action) X(curl_multi_assign)                                           \
  X(curl_share_init) X(curl_share_setopt) X(curl_share_cleanup) X(curl_share_strerror)       \
  X(curl_url) X(curl_url_set) X(curl_url_get) X(curl_url_cleanup) X(curl_url_strerror)
#define QV_CURL_MEMBER(name) decltype(&::name) name = nullptr;
  QV_CURL_FUNCTIONS(QV_CURL_MEMBER)
#undef QV_CURL_MEMBER
};

// The loaded library's functions, or null when it cannot be loaded.
const CurlApi* api() {
  return qv::load_on_demand<CurlApi>("libcurl.so.4", [](void* lib, CurlApi& a) {
    bool complete = true;
#define QV_CURL_LOOKUP(name) complete = qv::look_up(lib, #name, a.name) && complete;
    QV_CURL_FUNCTIONS(QV_CURL_LOOKUP)
#undef QV_CURL_LOOKUP
    return complete;
  });
}

// The setopt calls take one argument whose type follows from the option's number.
enum class ArgType { Long, Pointer, Function, Offset };

ArgType arg_type(int option) {
  if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) return ArgType::Offset;
  if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) return ArgType::Function;
  if (option >= CURLOPTTYPE_OBJECTPOINT) return ArgType::Pointer;  // objects, strings, lists, blobs
  return ArgType::Long;
}

using AnyFunction = void (*)();

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const CurlApi* a = api();
  return a ? a->curl_global_init(flags) : CURLE_FAILED_INIT;
}

void curl_free(void* p) {
  // Only memory that the library handed out comes here, so it is loaded.
  if (const CurlApi* a = api()) a->curl_free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const CurlApi* a = api();
  return a ? a->curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const CurlApi* a = api()) a->curl_slist_free_all(list);
}

CURL* curl_easy_init(void) {
  const CurlApi* a = api();
  return a ? a->curl_easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* h) {
  if (const CurlApi* a = api()) a->curl_easy_cleanup(h);
}

void curl_easy_reset(CURL* h) {
  if (const CurlApi* a = api()) a->curl_easy_reset(h);
}

CURLcode curl_easy_perform(CURL* h) {
  const CurlApi* a = api();
  return a ? a->curl_easy_perform(h) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  const CurlApi* a = api();
  if (a == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode r = CURLE_OK;
  switch (arg_type(option)) {
    case ArgType::Long: r = a->curl_easy_setopt(h, option, va_arg(ap, long)); break;
    case ArgType::Pointer: r = a->curl_easy_setopt(h, option, va_arg(ap, void*)); break;
    case ArgType::Function: r = a->curl_easy_setopt(h, option, va_arg(ap, AnyFunction)); break;
    case ArgType::Offset: r = a->curl_easy_setopt(h, option, va_arg(ap, curl_off_t)); break;
  }
  va_end(ap);
  return r;
}

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  const CurlApi* a = api();
  if (a == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);  // always where to write the answer
  va_end(ap);
  return a->curl_easy_getinfo(h, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  const CurlApi* a = api();
  return a ? a->curl_easy_strerror(code) : "libcurl (libcurl.so.4) cannot be loaded";
}

CURLM* curl_multi_init(void) {
  const CurlApi* a = api();
  return a ? a->curl_multi_init() : nullptr;
}

CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
  const CurlApi* a = api();
  if (a == nullptr) return CURLM_INTERNAL_ERROR;
  va_list ap;
  va_start(ap, option);
  CURLMcode r = CURLM_OK;
  switch (arg_type(option)) {
    case ArgType::Long: r = a->curl_multi_setopt(m, option, va_arg(ap, long)); break;
    case ArgType::Pointer: r = a->curl_multi_setopt(m, option, va_arg(ap, void*)); break;
    case ArgType::Function: r = a->curl_multi_setopt(m, option, va_arg(ap, AnyFunction)); break;
    case ArgType::Offset: r = a->curl_multi_setopt(m, option, va_arg(ap, curl_off_t)); break;
  }
  va_end(ap);
  return r;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  const CurlApi* a = api();
  return a ? a->curl_multi_add_handle(m, h) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  const CurlApi* a = api();
  return a ? a->curl_multi_remove_handle(m, h) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
  const CurlApi* a = api();
  return a ? a->curl_multi_perform(m, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* m, curl_waitfd* extra, unsigned int extra_count, int timeout_ms, int* ready) {
  const CurlApi* a = api();
  return a ? a->curl_multi_poll(m, extra, extra_count, timeout_ms, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* m) {
  const CurlApi* a = api();
  return a ? a->curl_multi_wakeup(m) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* queued) {
  const CurlApi* a = api();
  if (a == nullptr) {
    *queued = 0;
    return nullptr;
  }
  return a->curl_multi_info_read(m, queued);
}

CURLMcode curl_multi_socket_action(CURLM* m, curl_socket_t s, int ev_bitmask, int* running) {
  const CurlApi* a = api();
  return a ? a->curl_multi_socket_action(m, s, ev_bitmask, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_assign(CURLM* m, curl_socket_t s, void* p) {
  const CurlApi* a = api();
  return a ? a->curl_multi_assign(m, s, p) : CURLM_INTERNAL_ERROR;
}

CURLSH* curl_share_init(void) {
  const CurlApi* a = api();
  return a ? a->curl_share_init() : nullptr;
}

CURLSHcode curl_share_setopt(CURLSH* s, CURLSHoption option, ...) {
  const CurlApi* a = api();
  if (a == nullptr) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, option);
  CURLSHcode r = CURLSHE_OK;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE: r = a->curl_share_setopt(s, option, va_arg(ap, int)); break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC: r = a->curl_share_setopt(s, option, va_arg(ap, AnyFunction)); break;
    default: r = a->curl_share_setopt(s, option, va_arg(ap, void*)); break;
  }
  va_end(ap);
  return r;
}

CURLSHcode curl_share_cleanup(CURLSH* s) {
  const CurlApi* a = api();
  return a ? a->curl_share_cleanup(s) : CURLSHE_INVALID;
}

const char* curl_share_strerror(CURLSHcode code) {
  const CurlApi* a = api();
  return a ? a->curl_share_strerror(code) : "libcurl (libcurl.so.4) cannot be loaded";
}

CURLU* curl_url(void) {
  const CurlApi* a = api();
  return a ? a->curl_url() : nullptr;
}

CURLUcode curl_url_set(CURLU* u, CURLUPart part, const char* content, unsigned int flags) {
  const CurlApi* a = api();
  return a ? a->curl_url_set(u, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* u, CURLUPart part, char** content, unsigned int flags) {
  const CurlApi* a = api();
  return a ? a->curl_url_get(u, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* u) {
  if (const CurlApi* a = api()) a->curl_url_cleanup(u);
}

const char* curl_url_strerror(CURLUcode code) {
  const CurlApi* a = api();
  return a ? a->curl_url_strerror(code) : "libcurl (libcurl.so.4) cannot be loaded";
}

}  // extern "C"

#pragma GCC visibility pop
