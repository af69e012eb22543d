/*
 * Fills in the address of the update feed and turns the feed's JSON answer into a release, into no
 * update or into an error. Target and arch come from the compiler's predefined macros, so they
 * describe the build and not the machine it happens to run on. The answer is checked for shape
 * before the versions are compared, and the platform's own entry is read only when the offered
 * version is newer. The functions share no state.
 */
#include "updater/feed.hpp"

#include "support/json.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace qv::updater {

std::string_view current_target() {
#if defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

std::optional<std::string_view> current_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#else
  return std::nullopt;
#endif
}

namespace {

// The search goes on behind the inserted text, so a value that itself contains `what` is not
// expanded again. `what` must not be empty: it would match at each position and the loop could
// grow the string without end.
void replace_all(std::string& s, std::string_view what, const std::string& with) {
  std::size_t pos = 0;
  while ((pos = s.find(what, pos)) != std::string::npos) {
    s.replace(pos, what.size(), with);
    pos += with.size();
  }
}

// Two layers of result: an error means the key holds something other than text, while an empty
// optional means it is missing or null.
Result<std::optional<std::string>> optional_text(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return err(std::string("更新信息无效：“") + key + "”应为文本。");
  return std::optional<std::string>{it->get<std::string>()};
}

// `where` names the enclosing object in the message and is empty for the top level. Blank text
// counts as missing; other text is returned untrimmed.
Result<std::string> required_text(const json::Json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string() || text::is_blank(it->get_ref<const std::string&>())) {
    return err("更新信息无效：" + where + "缺少“" + key + "”。");
  }
  return it->get<std::string>();
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string out(endpoint);
  // Encoding turns braces into %7B and %7D, so a filled-in value cannot form a placeholder for the
  // replacements that follow.
  replace_all(out, "{{target}}", url::percent_encode(target));
  replace_all(out, "{{arch}}", url::percent_encode(arch));
  replace_all(out, "{{current_version}}", url::percent_encode(current_version));
  return out;
}

Result<std::optional<Release>> read_feed_answer(std::string_view body, const SemVer& current,
                                                std::string_view platform) {
  auto parsed = json::parse_json(body);
  if (!parsed) return err("更新信息无效：" + parsed.error());
  const json::Json& doc = *parsed;
  if (!doc.is_object()) return err("更新信息无效：应为 JSON 对象。");

  auto version = required_text(doc, "version", "");
  if (!version) return version.take_error();
  auto offered = parse_semver(*version);
  if (!offered) return err("更新信息无效：版本号“" + std::string(text::take_chars(*version, 64)) + "”不是语义化版本。");
  auto notes = optional_text(doc, "notes");
  if (!notes) return notes.take_error();
  auto date = optional_text(doc, "date");
  if (!date) return date.take_error();

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return err("更新信息无效：缺少“platforms”。");

  // An equal or older version ends here, before the platform lookup: 0.2.0 offered to a running
  // 0.2.0 is no update, even if this platform has no package.
  if (compare(*offered, current) <= 0) return std::optional<Release>{};

  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) {
    return err("更新信息中没有适用于 " + std::string(platform) + " 的安装包。");
  }
  std::string where = "“" + std::string(platform) + "”";
  auto url = required_text(*entry, "url", where);
  if (!url) return url.take_error();
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return signature.take_error();

  Release release;
  release.version = std::move(*version);
  release.notes = std::move(*notes);
  release.date = std::move(*date);
  release.package = Package{std::move(*url), std::move(*signature)};
  return std::optional<Release>{std::move(release)};
}

}  // namespace qv::updater
