#pragma once
// A shared library loaded on its first use, with a table of its functions
// (net/curl_on_demand.cpp, updater/zip_on_demand.cpp). The table is filled once and kept; it is
// null when the library cannot be loaded or lacks one of the functions, and every later call
// sees the same answer.
//
//   const CurlApi* api() {
//     return qv::load_on_demand<CurlApi>("libcurl.so.4", [](void* lib, CurlApi& a) {
//       return qv::look_up(lib, "curl_easy_init", a.curl_easy_init) && ...;
//     });
//   }
#include <dlfcn.h>

#include <mutex>

namespace qv {

template <class Function>
bool look_up(void* lib, const char* name, Function& out) {
  out = reinterpret_cast<Function>(dlsym(lib, name));
  return out != nullptr;
}

template <class Api, class Fill>
const Api* load_on_demand(const char* soname, Fill fill) {
  static const Api* loaded = nullptr;
  static std::once_flag once;
  std::call_once(once, [&] {
    void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    auto* a = new Api;
    if (fill(lib, *a)) {
      loaded = a;  // never unloaded: its functions may be in use on any thread
    } else {
      delete a;
    }
  });
  return loaded;
}

}  // namespace qv
