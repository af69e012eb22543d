/*
 * Tests reading minisign keys and signatures and verifying a package against them. Each test makes
 * its own throwaway signer, signs data with it and passes the text through check, which parses the
 * signature and then verifies it. The forgery table starts from one good signature and changes a
 * single part per row. Its expected errors show which stage should refuse the result.
 */
#include <gtest/gtest.h>

#include "updater/minisign.hpp"
#include "updater_test_signing.hpp"

using namespace qv;
using namespace qv::updater;

namespace {

// ASSERT macros work only in functions returning void, so a failed parse is recorded with EXPECT
// and a default key is returned.
minisign::PublicKey key_of(const test::ThrowawaySigner& s) {
  auto key = minisign::parse_public_key(s.public_key_line());
  EXPECT_TRUE(key) << key.error();
  return key ? *key : minisign::PublicKey{};
}

// Parse errors and verification errors leave through the same Status, which lets one table expect
// either kind.
Status check(const minisign::PublicKey& key, const std::string& signature, const std::string& data) {
  auto sig = minisign::parse_signature(signature);
  if (!sig) return sig.take_error();
  return minisign::verify(key, *sig, data);
}

// Rebuilds the text with the line at the zero-based index swapped. The text must end with a line
// feed, because start moves to one past the feed found for each line.
std::string replace_line(const std::string& text, int index, const std::string& line) {
  std::string out;
  int i = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string cur = text.substr(start, nl - start);
    out += (i == index ? line : cur) + "\n";
    ++i;
    start = nl + 1;
  }
  return out;
}

}  // namespace

TEST(UpdaterMinisign, ReadsThePublicKeyInEveryCarriedForm) {
  test::ThrowawaySigner s;
  // The accepted forms are the bare key line, the two-line key file, that file in base64, and a
  // key line with blank space around it.
  for (const std::string& form : {s.public_key_line(), s.public_key_file(), test::base64(s.public_key_file()),
                                  "  " + s.public_key_line() + "\n"}) {
    auto key = minisign::parse_public_key(form);
    ASSERT_TRUE(key) << form;
    EXPECT_EQ(key->key_id, s.key_id);
  }
  // The "Xd" row encodes 42 bytes, the right length for a minisign key (2 for the algorithm, 8 for
  // the id, 32 for the key), so only its algorithm mark is wrong.
  for (const std::string& bad : {std::string(), std::string("abc"), s.public_key_line().substr(4),
                                 test::base64("Xd0123456789012345678901234567890123456789"),
                                 "untrusted comment: x\n" + s.public_key_line() + "\nextra\n"}) {
    auto key = minisign::parse_public_key(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error(), "更新公钥的格式无效。");
  }
}

// A prehashed signature covers a hash of the package and a legacy one covers the package itself;
// the verifier has to accept both.
TEST(UpdaterMinisign, VerifiesPrehashedAndLegacySignatures) {
  test::ThrowawaySigner s;
  auto key = key_of(s);
  std::string data = "package bytes \x00\x01\x02 and more";
  for (bool prehashed : {true, false}) {
    std::string sig = s.sign(data, prehashed);
    EXPECT_TRUE(check(key, sig, data)) << prehashed;
    // Windows line ends and a missing final line feed are the same file.
    std::string crlf;
    for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(check(key, crlf, data));
    // Cuts off only the last line feed.
    EXPECT_TRUE(check(key, sig.substr(0, sig.size() - 1), data));
  }
  EXPECT_TRUE(check(key, s.sign(""), ""));
}

TEST(UpdaterMinisign, RefusesEveryForgery) {
  test::ThrowawaySigner s;
  test::ThrowawaySigner other;
  auto key = key_of(s);
  std::string data = "the real package";
  std::string good = s.sign(data);

  // Same key material, different key id: the id alone must not match.
  test::ThrowawaySigner relabelled = s;
  // The signer was copied, so flipping one bit of the id leaves the signing key as it was.
  relabelled.key_id[0] ^= 1;

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    const char* error;
  };
  // Line index 2 is the trusted comment. The package signature still holds here, so only the
  // global signature, which also covers that comment, can reveal the change.
  const std::string tampered_comment = replace_line(good, 2, "trusted comment: timestamp:1750000000\tfile:evil.zip");
  // Each row keeps the rest of the signature well formed so that the intended check is the one
  // that fails. The unknown algorithm row, for example, encodes 2 + 72 = 74 bytes, the proper
  // length of a minisign signature line.
  const Case cases[] = {
      {"other key", other.sign(data), data, "签名所用的密钥与内置公钥不符。"},
      {"wrong key id", relabelled.sign(data), data, "签名所用的密钥与内置公钥不符。"},
      {"tampered package", good, data + "!", "安装包与签名不符。"},
      {"tampered package, legacy", s.sign(data, false), "the real packagE", "安装包与签名不符。"},
      {"tampered trusted comment", tampered_comment, data, "签名的可信注释已被改动。"},
      {"algorithm switched to legacy",
       replace_line(good, 1, [&] {
         // Same signature bytes, claimed as a signature of the file itself.
         std::string line = good.substr(good.find('\n') + 1);
         line = line.substr(0, line.find('\n'));
         // Two characters are enough: "ED" begins RUQ in base64 and "Ed" begins RWQ. The third
         // character also carries bits of the key id, and it stays as it was.
         return line.replace(0, 2, test::base64("Ed").substr(0, 2));
       }()),
       data, "安装包与签名不符。"},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1), data, "签名应有四行，实际为 3 行。"},
      {"no untrusted comment", replace_line(good, 0, "comment: x"), data, "签名的第一行不是不受信注释。"},
      {"no trusted comment", replace_line(good, 2, "comment: x"), data, "签名的第三行不是可信注释。"},
      {"bad base64", replace_line(good, 1, "!!!!"), data, "签名数据的格式无效。"},
      {"unknown algorithm",
       replace_line(good, 1, test::base64("EX" + std::string(72, 'a'))), data, "签名算法不受支持。"},
      {"short global signature", replace_line(good, 3, test::base64("short")), data, "全局签名的格式无效。"},
  };
  for (const auto& c : cases) {
    auto result = check(key, c.signature, c.data);
    EXPECT_FALSE(result) << c.name;
    // The error may be read only when there is one, so an accepted forgery fails the line above
    // and skips this comparison.
    if (!result) {
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
}
