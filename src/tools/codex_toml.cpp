#include "tools/codex_toml.hpp"

#include <algorithm>
#include <optional>

#include "support/text.hpp"
#include "tools/config_files.hpp"

namespace qv::tools {
namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

void skip_blanks(std::string_view& s) {
  while (!s.empty() && is_blank_char(s.front())) s.remove_prefix(1);
}

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The parts of a dotted TOML key (bare or quoted without escapes), or nothing.
std::optional<std::vector<std::string>> dotted_key_parts(std::string_view s) {
  std::vector<std::string> parts;
  while (true) {
    skip_blanks(s);
    if (s.empty()) return std::nullopt;
    if (s.front() == '"' || s.front() == '\'') {
      char q = s.front();
      auto close = s.find(q, 1);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view inner = s.substr(1, close - 1);
      if (q == '"' && inner.find('\\') != std::string_view::npos) return std::nullopt;
      parts.emplace_back(inner);
      s.remove_prefix(close + 1);
    } else {
      std::size_t n = 0;
      while (n < s.size() && is_bare_key_char(s[n])) ++n;
      if (n == 0) return std::nullopt;
      parts.emplace_back(s.substr(0, n));
      s.remove_prefix(n);
    }
    skip_blanks(s);
    if (s.empty()) return parts;
    if (s.front() != '.') return std::nullopt;
    s.remove_prefix(1);
  }
}

std::vector<std::string> split_dots(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = name.find('.', start);
    parts.emplace_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::optional<std::size_t> find_header(const std::vector<std::string>& lines, std::string_view table) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_header_of(lines[i], table)) return i;
  }
  return std::nullopt;
}

std::size_t table_end(const std::vector<std::string>& lines, std::size_t header) {
  for (std::size_t i = header + 1; i < lines.size(); ++i) {
    if (is_table_header(lines[i])) return i;
  }
  return lines.size();
}

std::string key_line(const TomlSetting& s) { return s.key + " = " + s.value; }

// Replaces each line in [from, to) that sets one of the settings by that setting's line.
void rewrite_in_place(std::vector<std::string>& lines, std::size_t from, std::size_t to,
                      const std::vector<TomlSetting>& settings, std::vector<std::string>& set) {
  for (std::size_t i = from; i < to; ++i) {
    for (const auto& s : settings) {
      if (line_sets_key(lines[i], s.key)) {
        lines[i] = key_line(s);
        if (std::find(set.begin(), set.end(), s.key) == set.end()) set.push_back(s.key);
        break;
      }
    }
  }
}

}  // namespace

std::vector<std::string> split_toml_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = nl + 1;
  }
  return lines;
}

std::string join_toml_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  std::string out(text::trim(joined));
  out += '\n';
  return out;
}

bool line_sets_key(std::string_view line, std::string_view key) {
  std::string_view t = text::trim(line);
  if (t.starts_with(key)) {
    t.remove_prefix(key.size());
  } else if (t.size() >= key.size() + 2 && (t.front() == '"' || t.front() == '\'') &&
             t.substr(1, key.size()) == key && t[key.size() + 1] == t.front()) {
    t.remove_prefix(key.size() + 2);
  } else {
    return false;
  }
  skip_blanks(t);
  return !t.empty() && t.front() == '=';
}

bool is_table_header(std::string_view line) { return text::trim(line).starts_with("["); }

bool is_header_of(std::string_view line, std::string_view dotted_name) {
  std::string_view t = text::trim(line);
  if (!t.starts_with("[") || t.starts_with("[[")) return false;
  t.remove_prefix(1);
  // The closing bracket is the first one outside quotes.
  std::size_t close = std::string_view::npos;
  char quote = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ']') {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos) return false;
  std::string_view rest = t.substr(close + 1);
  skip_blanks(rest);
  if (!rest.empty() && rest.front() != '#') return false;
  auto parts = dotted_key_parts(t.substr(0, close));
  return parts && *parts == split_dots(dotted_name);
}

std::vector<std::string> toml_lines(const std::vector<TomlSetting>& settings,
                                    const std::vector<std::string>& already_set) {
  std::vector<std::string> out;
  for (const auto& s : settings) {
    if (std::find(already_set.begin(), already_set.end(), s.key) == already_set.end()) out.push_back(key_line(s));
  }
  return out;
}

std::vector<std::string> remove_toml_keys(const std::vector<std::string>& lines, std::size_t header, std::size_t end,
                                          const std::vector<std::string>& keys) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool inside = i > header && i < end;
    bool drop = false;
    for (const auto& k : keys) drop = drop || (inside && line_sets_key(lines[i], k));
    if (!drop) kept.push_back(lines[i]);
  }
  return kept;
}

std::string edit_codex_config(std::string_view text, std::string_view api_key, std::string_view api_address) {
  const std::string header = "[" + std::string(kCodexProviderTable) + "]";
  const std::vector<TomlSetting> top = {
      {"model", toml_quote("gpt-5.5")},
      {"model_provider", toml_quote("quenvara")},
      {"openai_base_url", toml_quote(api_address)},
  };
  const std::vector<TomlSetting> provider = {
      {"name", toml_quote("Quenvara")},
      {"base_url", toml_quote(api_address)},
      {"wire_api", toml_quote("responses")},
      {"requires_openai_auth", "true"},
      {"experimental_bearer_token", toml_quote(api_key)},
      {"supports_websockets", "false"},
  };

  // Pass 1: top-level keys live before the first table header; a line of the same name inside
  // a table belongs to that table and stays.
  auto lines = split_toml_lines(text);
  std::size_t insert_at = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_table_header(lines[i])) {
      insert_at = i;
      break;
    }
  }
  std::vector<std::string> set;
  rewrite_in_place(lines, 0, insert_at, top, set);
  auto missing_top = toml_lines(top, set);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), missing_top.begin(), missing_top.end());
  std::string pass1 = join_toml_lines(lines);

  // Pass 2: the provider table, edited in place or appended after one blank line.
  std::string pass2;
  lines = split_toml_lines(pass1);
  if (auto h = find_header(lines, kCodexProviderTable)) {
    std::size_t end = table_end(lines, *h);
    set.clear();
    rewrite_in_place(lines, *h + 1, end, provider, set);
    auto missing = toml_lines(provider, set);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), missing.begin(), missing.end());
    pass2 = join_toml_lines(lines);
  } else {
    // Pass 1 ended in a join, so the text is already trimmed at its start.
    pass2 = std::string(text::trim(pass1));
    if (!pass2.empty()) pass2 += "\n\n";
    pass2 += header + "\n";
    for (const auto& s : provider) pass2 += key_line(s) + "\n";
  }

  // Pass 3: Codex must take the key from the table, not from an environment variable.
  lines = split_toml_lines(pass2);
  if (auto h = find_header(lines, kCodexProviderTable)) {
    lines = remove_toml_keys(lines, *h, table_end(lines, *h), {"env_key"});
    return join_toml_lines(lines);
  }
  return pass2;
}

}  // namespace qv::tools
