// libzip for the program, loaded when an update package is unpacked rather than at start: the
// library brings OpenSSL's libcrypto, about 1.5 MB of the window's memory from the first frame on.
//
// Each function below stands in for libzip's own of the same name and forwards to it. Without
// the library, opening a package fails with an error that says so. Like the curl functions
// (net/curl_on_demand.cpp), they stay out of the program's exported symbols.
#include <dlfcn.h>
#include <sys/types.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

// (The system headers that zip.h includes come first, so that they keep their own visibility.)
#pragma GCC visibility push(hidden)
#include "support/library_on_demand.hpp"
#define ZIP_EXTERN
#include <zip.h>

namespace {

struct ZipApi {
#define QV_ZIP_FUNCTIONS(X)                                                                   \
  X(zip_error_init) X(zip_error_fini) X(zip_error_strerror) X(zip_strerror) X(zip_file_strerror) \
  X(zip_source_buffer_create) X(zip_source_free) X(zip_open_from_source) X(zip_discard)         \
  X(zip_get_num_entries) X(zip_get_name) X(zip_stat_init) X(zip_stat_index) X(zip_fopen_index)  \
  X(zip_fread) X(zip_fclose)
#define QV_ZIP_MEMBER(name) decltype(&::name) name = nullptr;
  QV_ZIP_FUNCTIONS(QV_ZIP_MEMBER)
#undef QV_ZIP_MEMBER
};

// The loaded library's functions, or null when it cannot be loaded.
const ZipApi* api() {
  return qv::load_on_demand<ZipApi>("libzip.so.4", [](void* lib, ZipApi& a) {
    bool complete = true;
#define QV_ZIP_LOOKUP(name) complete = qv::look_up(lib, #name, a.name) && complete;
    QV_ZIP_FUNCTIONS(QV_ZIP_LOOKUP)
#undef QV_ZIP_LOOKUP
    return complete;
  });
}

constexpr const char* kMissing = "libzip (libzip.so.4) cannot be loaded";

}  // namespace

extern "C" {

// The error record is the caller's: without the library it is filled and read here.
void zip_error_init(zip_error_t* e) {
  if (const ZipApi* a = api()) return a->zip_error_init(e);
  std::memset(e, 0, sizeof *e);
}

void zip_error_fini(zip_error_t* e) {
  if (const ZipApi* a = api()) a->zip_error_fini(e);
}

const char* zip_error_strerror(zip_error_t* e) {
  const ZipApi* a = api();
  return a ? a->zip_error_strerror(e) : kMissing;
}

const char* zip_strerror(zip_t* z) {
  const ZipApi* a = api();
  return a ? a->zip_strerror(z) : kMissing;
}

const char* zip_file_strerror(zip_file_t* f) {
  const ZipApi* a = api();
  return a ? a->zip_file_strerror(f) : kMissing;
}

zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t size, int free_when_done, zip_error_t* e) {
  const ZipApi* a = api();
  if (a == nullptr) {
    if (e != nullptr) e->zip_err = ZIP_ER_INTERNAL;
    return nullptr;
  }
  return a->zip_source_buffer_create(data, size, free_when_done, e);
}

void zip_source_free(zip_source_t* s) {
  if (const ZipApi* a = api()) a->zip_source_free(s);
}

zip_t* zip_open_from_source(zip_source_t* s, int flags, zip_error_t* e) {
  const ZipApi* a = api();
  if (a == nullptr) {
    if (e != nullptr) e->zip_err = ZIP_ER_INTERNAL;
    return nullptr;
  }
  return a->zip_open_from_source(s, flags, e);
}

void zip_discard(zip_t* z) {
  if (const ZipApi* a = api()) a->zip_discard(z);
}

zip_int64_t zip_get_num_entries(zip_t* z, zip_flags_t flags) {
  const ZipApi* a = api();
  return a ? a->zip_get_num_entries(z, flags) : -1;
}

const char* zip_get_name(zip_t* z, zip_uint64_t index, zip_flags_t flags) {
  const ZipApi* a = api();
  return a ? a->zip_get_name(z, index, flags) : nullptr;
}

void zip_stat_init(zip_stat_t* st) {
  if (const ZipApi* a = api()) return a->zip_stat_init(st);
  std::memset(st, 0, sizeof *st);
}

int zip_stat_index(zip_t* z, zip_uint64_t index, zip_flags_t flags, zip_stat_t* st) {
  const ZipApi* a = api();
  return a ? a->zip_stat_index(z, index, flags, st) : -1;
}

zip_file_t* zip_fopen_index(zip_t* z, zip_uint64_t index, zip_flags_t flags) {
  const ZipApi* a = api();
  return a ? a->zip_fopen_index(z, index, flags) : nullptr;
}

zip_int64_t zip_fread(zip_file_t* f, void* buf, zip_uint64_t n) {
  const ZipApi* a = api();
  return a ? a->zip_fread(f, buf, n) : -1;
}

int zip_fclose(zip_file_t* f) {
  const ZipApi* a = api();
  return a ? a->zip_fclose(f) : ZIP_ER_INTERNAL;
}

}  // extern "C"

#pragma GCC visibility pop
