// The edit of config.toml: a file that toml++ does not read is refused as it is; one that it reads
// either gets a refusal of a form that cannot be edited in place, or a file that toml++ reads with
// the same values apart from the gateway's, which a second edit with the same key and address
// leaves as it is.
#include <sstream>

#include "fuzz_support.hpp"
#include "support/text.hpp"
#include "tools/codex_toml.hpp"
#include "tools/configure.hpp"
#include "tools/tomlpp.hpp"

using namespace qv;

namespace {

constexpr const char* kKey = "sk-fuzz";
constexpr const char* kAddress = "https://gateway.example/v1";
constexpr const char* kTop[] = {"model", "model_provider", "openai_base_url"};
constexpr const char* kProvider[] = {"name",        "base_url", "wire_api", "requires_openai_auth", "experimental_bearer_token",
                                     "supports_websockets", "env_key"};

std::optional<toml::table> read(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

// A file that the edit reads as TOML: after one byte-order mark, toml++ reads the rest, and no
// line holds more than a thousand dots (deeper keys get the line rules).
bool is_toml(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t dots = 0;
  for (char c : text) {
    dots = c == '\n' ? 0 : dots + (c == '.' ? 1 : 0);
    if (dots > 1000) return false;
  }
  return !text.starts_with("\xEF\xBB\xBF") && read(text).has_value();
}

// The values the edit does not set, as one text.
std::string others(toml::table t) {
  for (const char* k : kTop) t.erase(k);
  if (auto* providers = t.get_as<toml::table>("model_providers")) {
    if (auto* q = providers->get_as<toml::table>("quenvara")) {
      for (const char* k : kProvider) q->erase(k);
      if (q->empty()) providers->erase("quenvara");
    }
    if (providers->empty()) t.erase("model_providers");
  }
  std::ostringstream out;
  out << toml::json_formatter{t};
  return out.str();
}

bool is_string(const toml::table& t, std::string_view key, std::string_view value) {
  const auto* s = t.get_as<std::string>(key);
  return s != nullptr && s->get() == value;
}

bool is_bool(const toml::table& t, std::string_view key, bool value) {
  const auto* b = t.get_as<bool>(key);
  return b != nullptr && b->get() == value;
}

// The gateway's settings where Codex reads them in `output` (TOML after an optional mark).
void check_settings(std::string_view out) {
  if (out.starts_with("\xEF\xBB\xBF")) out.remove_prefix(3);
  auto after = read(out);
  fuzz::require(after.has_value(), "the output does not parse");
  fuzz::require(is_string(*after, "model", "gpt-5.5") && is_string(*after, "model_provider", "quenvara") &&
                    is_string(*after, "openai_base_url", kAddress),
                "a top-level setting is missing");
  const auto* q = after->at_path("model_providers.quenvara").as_table();
  fuzz::require(q != nullptr, "the provider table is missing");
  fuzz::require(is_string(*q, "name", "Quenvara") && is_string(*q, "base_url", kAddress) &&
                    is_string(*q, "wire_api", "responses") && is_bool(*q, "requires_openai_auth", true) &&
                    is_string(*q, "experimental_bearer_token", kKey) && is_bool(*q, "supports_websockets", false) &&
                    !q->contains("env_key"),
                "a provider setting is missing or env_key stayed");
}

// `input` is TOML (is_toml).
void check_values(std::string_view input, const std::string& output) {
  std::string_view body = input;
  const bool bom = body.starts_with("\xEF\xBB\xBF");
  if (bom) body.remove_prefix(3);
  const auto before = read(body).value();

  std::string_view out = output;
  fuzz::require(out.starts_with("\xEF\xBB\xBF") == bom, "the byte-order mark was not kept as it was");
  if (bom) out.remove_prefix(3);
  auto after = read(out);
  fuzz::require(after.has_value(), "a valid file was edited into one that does not parse");
  fuzz::require(others(before) == others(*after), "a value the edit does not set changed");
  check_settings(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  // The command starts afresh from a file that is not UTF-8, so only UTF-8 reaches the edit.
  if (!text::is_valid_utf8(text)) return 0;
  const auto settings = tools::codex_settings(kKey, kAddress);
  auto once = tools::edit_codex_config(text, settings);
  if (!is_toml(text)) {
    fuzz::require(!once.ok(), "a file that is not TOML was edited");
    fuzz::require(once.error() == tools::kCodexInvalidFileUnsettled, "a file that is not TOML got another refusal");
    return 0;
  }
  if (!once) {
    fuzz::require(once.error() != tools::kCodexEditCheckFailed, "the edit failed its own check");
    fuzz::require(once.error() != tools::kCodexInvalidFileUnsettled, "a TOML file taken for another");
    return 0;
  }
  check_values(text, *once);
  auto twice = tools::edit_codex_config(*once, settings);
  fuzz::require(twice.ok(), "the edit refuses the file it wrote");
  fuzz::require(*once == *twice, "a second edit changed the file again");
  return 0;
}
