/*
 * Decides from the signature's trusted comment whether a signed package is the announced one for
 * this platform. The word that names a file is picked out of the comment and split into version,
 * target and arch, and each part is compared with the caller's value. Nothing here checks a
 * signature, so the comment must have been verified before check_signed_release is called.
 */
#include "updater/release_binding.hpp"

#include <vector>

#include "support/text.hpp"
#include "updater/semver.hpp"

namespace qv::updater {

namespace {

constexpr std::string_view kProduct = "quenvara-assistant-";
constexpr std::string_view kFileWord = "file:";

// An empty word is refused, so a name with two dashes in a row before the arch, such as
// "0.2.0--x86_64", fails on its empty target.
bool plain_word(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string shown(std::string_view s) { return std::string(text::take_chars(s, 120)); }

// The file the trusted comment names: nothing when it names none; an error when it names more
// than one.
Result<std::optional<std::string>> signed_file_name(std::string_view comment) {
  std::vector<std::string_view> named;
  std::size_t pos = 0;
  while (pos < comment.size()) {
    const auto start = comment.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    auto end = comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view word = comment.substr(start, end - start);
    if (word.starts_with(kFileWord)) named.push_back(word.substr(kFileWord.size()));
    pos = end;
  }
  if (named.empty()) return std::optional<std::string>{};
  // Repeating the same name counts as several too. A bare "file:" counts as one empty name, which
  // parse_package_name then refuses.
  if (named.size() > 1) return err("签名的可信注释中有多个文件名，无法确定安装包属于哪个版本。");
  return std::optional<std::string>{std::string(named.front())};
}

}  // namespace

std::optional<PackageName> parse_package_name(std::string_view name) {
  if (!name.starts_with(kProduct)) return std::nullopt;
  name.remove_prefix(kProduct.size());
  // From the end: the arch (no "-" or "." in it) and the extension after it, then the target;
  // what is left is the version, which may hold "-" and "." itself.
  const auto last_dash = name.rfind('-');
  if (last_dash == std::string_view::npos) return std::nullopt;
  std::string_view arch = name.substr(last_dash + 1);
  if (auto dot = arch.find('.'); dot != std::string_view::npos) {
    // Without a dot the whole rest is the arch, so the extension is optional; a dot with nothing
    // after it is refused.
    if (dot + 1 == arch.size()) return std::nullopt;
    arch = arch.substr(0, dot);
  }
  // Example: "0.2.0-rc.1-linux-x86_64.zip" gives the arch "x86_64" and leaves "0.2.0-rc.1-linux",
  // which the next dash from the end splits into "linux" and "0.2.0-rc.1".
  std::string_view rest = name.substr(0, last_dash);
  const auto target_dash = rest.rfind('-');
  if (target_dash == std::string_view::npos) return std::nullopt;
  std::string_view target = rest.substr(target_dash + 1);
  std::string_view version = rest.substr(0, target_dash);
  if (!plain_word(arch) || !plain_word(target) || !parse_semver(version)) return std::nullopt;
  return PackageName{std::string(version), std::string(target), std::string(arch)};
}

Status check_signed_release(std::string_view comment, std::string_view version, std::string_view target,
                            std::string_view arch) {
  auto file = signed_file_name(comment);
  if (!file) return file.take_error();
  if (!*file) return {};
  auto name = parse_package_name(**file);
  if (!name) {
    return err("签名的文件名“" + shown(**file) + "”不是安装包的名称（quenvara-assistant-版本-系统-架构），无法确认它属于哪个版本。");
  }
  std::string differs;
  // Compared as text, not by precedence: "0.2.0+a" and "0.2.0+b" differ here, though compare()
  // ranks them equal.
  if (name->version != version) {
    differs += "签名的安装包是 " + shown(name->version) + " 版，更新信息宣布的是 " + shown(version) + " 版。";
  }
  if (name->target != target || name->arch != arch) {
    differs += "签名的安装包适用于 " + shown(name->target) + "-" + shown(name->arch) + "，本机需要 " + shown(target) + "-" +
               shown(arch) + "。";
  }
  if (!differs.empty()) return err(differs);
  return {};
}

}  // namespace qv::updater
