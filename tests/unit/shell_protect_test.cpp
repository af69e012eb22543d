/*
 * Seals text with TextProtector and opens it again, over key stores that live in memory or in a
 * file. The tests hand the protector an ordered list of stores and keep a raw pointer or a path to
 * look behind it: at how often a key was made, at file modes, at bytes on disk. Together they pin
 * down that a stored key stays the one in use, and that sealing goes on with the next store when
 * the first is unavailable.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/balance_hud.hpp"
#include "app/startup.hpp"
#include "config/icons.hpp"
#include "shell/protect.hpp"
#include "shell_fakes.hpp"
#include "test_support.hpp"

using namespace qv;
using shell::TrayIconEvent;

namespace {

// Stands in for a system key store. create returns the key already held, or keeps the offered one
// and counts it in saves, so the count tells whether a second key was ever made.
struct MemoryStore : shell::KeyStore {
  std::optional<shell::ProtectionKey> key;
  bool available_ = true;
  int saves = 0;
  bool available() override { return available_; }
  Result<std::optional<shell::ProtectionKey>> load() override {
    if (!available_) return err("no Secret Service");
    return key;
  }
  Result<shell::ProtectionKey> create(const shell::ProtectionKey& fresh) override {
    if (!available_) return err("no Secret Service");
    if (!key) {
      key = fresh;
      ++saves;
    }
    return *key;
  }
};

}  // namespace

TEST(Protection, RoundTripAndTamperDetection) {
  auto store = std::make_unique<MemoryStore>();
  // The protector takes the stores over, but moving a unique_ptr leaves the object where it is, so
  // raw stays valid for as long as p lives.
  auto* raw = store.get();
  std::vector<std::unique_ptr<shell::KeyStore>> stores;
  stores.push_back(std::move(store));
  shell::TextProtector p(std::move(stores));
  for (std::string text : {std::string("tok-123"), std::string(), std::string("令牌 with ünïcode"), std::string(5000, 'x')}) {
    auto sealed = p.protect(text);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->rfind("qv1:", 0), 0u);
    // Searching for an empty string succeeds at position 0, so the empty text is replaced by a
    // byte that the sealed form must not hold.
    EXPECT_EQ(sealed->find(text.empty() ? "\x01" : text), std::string::npos);
    auto opened = p.unprotect(*sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, text);
  }
  EXPECT_EQ(raw->saves, 1);  // one key, made once
  auto a = p.protect("same"), b = p.protect("same");
  EXPECT_NE(*a, *b);  // fresh nonce every time

  std::string tampered = *a;
  // Index 10 lies past the four characters of qv1:, so the change hits the body and not the
  // prefix; choosing between A and B makes sure the character differs.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  for (const std::string& bad : {tampered, std::string("qv1:"), std::string("tok-123"), std::string("qv1:!!!"),
                                 a->substr(0, a->size() - 4), std::string("qv2:") + a->substr(4)}) {
    auto r = p.unprotect(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "保存的登录凭据无法解密。");
  }
}

TEST(Protection, FallsBackToTheKeyFileAndOpensWithEitherKey) {
  test::TempDir dir;
  const auto key_file = dir.path() / "data" / "quenvara-assistant" / "keys" / "token.key";
  auto make = [&](bool secret_service, MemoryStore** out) {
    auto ss = std::make_unique<MemoryStore>();
    ss->available_ = secret_service;
    *out = ss.get();
    std::vector<std::unique_ptr<shell::KeyStore>> stores;
    stores.push_back(std::move(ss));
    stores.push_back(std::make_unique<shell::FileKeyStore>(key_file));
    return stores;
  };
  MemoryStore* ss = nullptr;
  shell::TextProtector without(make(false, &ss));
  auto sealed = without.protect("token-a");
  ASSERT_TRUE(sealed) << sealed.error();
  ASSERT_TRUE(std::filesystem::exists(key_file));
#ifndef _WIN32  // Windows files have no modes
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key_file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif

  // A later run with a Secret Service that already holds a different key still opens it.
  auto stores = make(true, &ss);
  ss->key = shell::ProtectionKey{};
  ss->key->fill(7);
  shell::TextProtector with(std::move(stores));
  auto opened = with.unprotect(*sealed);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, "token-a");

  // A damaged key file is reported, not replaced.
  test::write_text(key_file, "short");
  shell::TextProtector damaged(make(false, &ss));
  auto r = damaged.protect("x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("damaged"), std::string::npos);
  EXPECT_EQ(test::read_text(key_file), "short");
}

TEST(Protection, KeyFileKeepsTheKeyThatIsThere) {
  test::TempDir dir;
  const auto key_file = dir.path() / "keys" / "token.key";
  shell::ProtectionKey first{}, second{};
  first.fill(1);
  second.fill(2);
  shell::FileKeyStore store(key_file);
  EXPECT_EQ(store.create(first).value(), first);
  // Another process made its key since this one looked: that key stays and is the answer.
  EXPECT_EQ(store.create(second).value(), first);
  // The file holds the bare 32 key bytes, with no header or encoding.
  EXPECT_EQ(test::read_text(key_file), std::string(32, '\x01'));
}

TEST(Protection, DefaultKeyFileFollowsXdgDataHome) {
  {
    test::ScopedEnv env({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}});
    EXPECT_EQ(shell::default_key_file(), "/x/data/quenvara-assistant/keys/token.key");
  }
  {
    // A relative XDG_DATA_HOME is passed over, and the path is built from HOME instead.
    test::ScopedEnv env({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}});
    EXPECT_EQ(shell::default_key_file(), "/home/u/.local/share/quenvara-assistant/keys/token.key");
  }
}
