# The libraries of the Windows build, from the prefix that scripts/windows-deps.sh fills, under
# the same target names as the pkg-config and package targets of the Linux build. Static
# archives are named one by one: the prefix's .pc files point at import libraries.
set(QV_WINDOWS_DEPS "" CACHE PATH "Prefix of the cross-built libraries (scripts/windows-deps.sh)")
if(NOT IS_DIRECTORY "${QV_WINDOWS_DEPS}/lib")
  message(FATAL_ERROR "QV_WINDOWS_DEPS must name the prefix that scripts/windows-deps.sh prints")
endif()
set(_lib "${QV_WINDOWS_DEPS}/lib")
set(_inc "${QV_WINDOWS_DEPS}/include")
find_library(QV_MINGW_ZLIB NAMES libz.a REQUIRED)

function(qv_imported name)
  cmake_parse_arguments(A "" "" "LIBS;DEFS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_inc}"
    INTERFACE_LINK_LIBRARIES "${A_LIBS}" INTERFACE_COMPILE_DEFINITIONS "${A_DEFS}")
endfunction()

# Asio and nlohmann-json (header-only, copied from this machine) live there too.
include_directories(SYSTEM "${_inc}")
qv_imported(nlohmann_json::nlohmann_json)
qv_imported(PkgConfig::CURL LIBS "${_lib}/libcurl.a;${QV_MINGW_ZLIB};ws2_32;crypt32;secur32;bcrypt;advapi32"
  DEFS CURL_STATICLIB)
qv_imported(PkgConfig::SODIUM LIBS "${_lib}/libsodium.a;advapi32" DEFS SODIUM_STATIC)
qv_imported(PkgConfig::BROTLIDEC LIBS "${_lib}/libbrotlidec-static.a;${_lib}/libbrotlicommon-static.a")
qv_imported(PkgConfig::BROTLIENC LIBS "${_lib}/libbrotlienc-static.a;${_lib}/libbrotlicommon-static.a")
qv_imported(PkgConfig::LIBZIP LIBS "${_lib}/libzip.a;${QV_MINGW_ZLIB};advapi32" DEFS ZIP_STATIC)
qv_imported(PkgConfig::HTTPLIB LIBS "ws2_32")
qv_imported(GTest::gtest LIBS "${_lib}/libgtest.a")
qv_imported(GTest::gtest_main LIBS "${_lib}/libgtest_main.a;GTest::gtest")
qv_imported(GTest::gmock LIBS "${_lib}/libgmock.a;GTest::gtest")
set(GTest_FOUND TRUE)

# toml++ is header-only: the machine's own headers serve, reached through a folder that holds
# nothing but them (the rest of /usr/include is the Linux system's).
find_path(QV_TOMLPLUSPLUS_DIR toml.h PATHS /usr/include/toml++ NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tomlplusplus-include)
file(CREATE_LINK ${QV_TOMLPLUSPLUS_DIR} ${CMAKE_BINARY_DIR}/tomlplusplus-include/toml++ SYMBOLIC)
add_library(qv_tomlplusplus INTERFACE)
target_include_directories(qv_tomlplusplus SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/tomlplusplus-include)
target_compile_definitions(qv_tomlplusplus INTERFACE TOML_HEADER_ONLY=1)

# Windows 10 API level; wide-character API by default; no min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)
# The runtime libraries inside each program, so they run without mingw's DLLs beside them.
add_link_options(-static -static-libgcc -static-libstdc++)
# Large objects (coroutine-heavy command files) exceed the default section count.
add_compile_options(-Wa,-mbig-obj)
unset(_lib)
unset(_inc)
