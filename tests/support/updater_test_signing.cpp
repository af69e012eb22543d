/*
 * Builds what an update test has to offer: signed packages and the first bytes of programs for a
 * chosen machine. ThrowawaySigner makes its key pair and id once, then writes the same id into the
 * public key line and into the signatures, which lets a verifier match them. make_zip() goes
 * through a real archive file in a temporary folder, and the two header builders take the numbers
 * that this_machine() and other_machine() supply.
 */
#include "updater_test_signing.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <sodium.h>
#include <zip.h>

#include "support/fs.hpp"
#include "updater/feed.hpp"
#include "test_support.hpp"

namespace qv::test {

std::string base64(std::string_view bytes) {
  // The length counts the closing null, at which the returned string ends: 3 bytes need 4
  // characters plus 1.
  std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return std::string(out.data());
}

ThrowawaySigner::ThrowawaySigner() {
  // sodium_init returns 1 when already initialised, so only a negative result is a failure and a
  // second signer works.
  if (sodium_init() < 0) std::abort();
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id.data(), key_id.size());
}

std::string ThrowawaySigner::public_key_line() const {
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  raw.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
  // 2 + 8 + 32 = 42 bytes, which encode to 56 characters without padding.
  return base64(raw);
}

std::string ThrowawaySigner::public_key_file() const {
  return "untrusted comment: throwaway test key\n" + public_key_line() + "\n";
}

std::string release_file(std::string_view version, std::string_view target, std::string_view arch) {
  if (target.empty()) target = updater::current_target();
  if (arch.empty()) arch = updater::current_arch().value_or("unknown");
  return "quenvara-assistant-" + std::string(version) + "-" + std::string(target) + "-" + std::string(arch) + ".zip";
}

std::string ThrowawaySigner::sign(std::string_view data, bool prehashed) const {
  return sign(data, prehashed, "timestamp:1750000000\tfile:" + release_file("0.2.0"));
}

std::string ThrowawaySigner::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const {
  std::string message(data);
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    // With prehashing the signature covers the 64-byte BLAKE2b digest in place of the data, and
    // the tag below must tell the verifier so.
    message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_key_.data());
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  line.append(reinterpret_cast<const char*>(sig), sizeof sig);

  // The second signature covers the first one's 64 bytes plus the trusted comment without its
  // label, so changing either breaks it. It is never prehashed.
  std::string global_message(reinterpret_cast<const char*>(sig), sizeof sig);
  global_message += trusted_comment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), secret_key_.data());

  return "untrusted comment: signature from throwaway test key\n" + base64(line) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" +
         base64(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
}

std::string make_zip(const std::map<std::string, std::string>& files) {
  TempDir dir;
  auto path = dir / "package.zip";
  int error = 0;
  zip_t* z = zip_open(fs::path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : files) {
    // A name ending in a slash becomes a folder entry and its content is ignored.
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // libzip copies nothing until zip_close, so the map's strings must stay alive until then.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (src == nullptr || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      // libzip owns the source only after a successful add, so it is freed here on failure;
      // freeing null does nothing.
      zip_source_free(src);
      zip_discard(z);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    throw std::runtime_error("zip_close failed");
  }
  return read_text(path);
}

TestMachine this_machine() {
  const std::string arch(updater::current_arch().value_or(""));
  if (arch == "x86") return {1, 3, 0x14C, arch};
  if (arch == "arm") return {1, 40, 0x1C4, arch};
  if (arch == "aarch64") return {2, 183, 0xAA64, arch};
  // Also the result for an unknown or missing architecture.
  return {2, 62, 0x8664, "x86_64"};
}

TestMachine other_machine() {
  if (this_machine().arch == "aarch64") return {2, 62, 0x8664, "x86_64"};
  return {2, 183, 0xAA64, "aarch64"};
}

std::string elf_program(unsigned elf_class, std::uint16_t machine, std::string_view rest) {
  std::string b(64, '\0');
  // The literal is split because "E" is a hex digit and would join the \x7F escape.
  b.replace(0, 4, "\x7F" "ELF");
  b[4] = static_cast<char>(elf_class);
  b[5] = 1;  // little endian
  b[6] = 1;  // version
  b[16] = 2;  // an executable
  // Low byte first: 183 is 0x00B7, stored as 0xB7, 0x00.
  b[18] = static_cast<char>(machine & 0xFF);
  b[19] = static_cast<char>(machine >> 8);
  b.append(rest);
  return b;
}

std::string pe_program(std::uint16_t machine) {
  std::string b(0x80, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  b[0x3C] = 0x40;  // where the PE header starts
  // The length is given since the literal holds nulls; without it only "PE" would be copied and
  // the header would shrink by two bytes.
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  b[0x44] = static_cast<char>(machine & 0xFF);
  b[0x45] = static_cast<char>(machine >> 8);
  return b;
}

}  // namespace qv::test
