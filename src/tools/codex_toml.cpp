#include "tools/codex_toml.hpp"

#include <algorithm>
#include <optional>

#include "support/text.hpp"
#include "tools/codex_toml_check.hpp"

namespace qv::tools {
namespace {

std::string table_refusal(std::string_view name) {
  return "Codex 配置中的 " + std::string(name) + " 写成了表或点号键，无法自动修改，请改成单个值后重试。";
}

std::string provider_refusal(std::string_view name) {
  return "Codex 配置中的 " + std::string(name) +
         " 写法无法自动修改（内联表、表数组或点号键），请改用 [model_providers.quenvara] 表头后重试。";
}

// Byte offsets of the parser's positions: lines counted at line feeds, columns in code points,
// both from 1.
class Offsets {
 public:
  explicit Offsets(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }

  std::optional<std::size_t> of(const toml::source_position& p) const {
    if (p.line == 0 || p.column == 0 || p.line > starts_.size()) return std::nullopt;
    std::size_t at = starts_[p.line - 1];
    for (toml::source_index col = 1; col < p.column; ++col) {
      if (at >= text_.size()) return std::nullopt;
      at += std::max<std::size_t>(1, text::utf8_sequence_length(text_.substr(at)));
    }
    return std::min(at, text_.size());
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

// Written as `key = value` (also an inline table or an array of them), not as a [table], an
// [[array of tables]] or the table of dotted keys.
bool is_key_value(const toml::node& n) {
  if (const auto* t = n.as_table()) return t->is_inline();
  if (const auto* a = n.as_array()) {
    const auto* first = a->empty() ? nullptr : a->get(0)->as_table();
    return first == nullptr || first->is_inline();
  }
  return true;
}

struct Edit {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

class RangeEdit {
 public:
  RangeEdit(std::string_view body, const toml::table& root) : body_(body), root_(root), at_(body) {
    auto nl = body.find('\n');
    eol_ = (nl != std::string_view::npos && nl > 0 && body[nl - 1] == '\r') ? "\r\n" : "\n";
  }

  Result<std::string> run(const CodexSettings& settings) {
    collect(root_);
    std::sort(headers_.begin(), headers_.end());
    const std::size_t first_header = headers_.empty() ? body_.size() : headers_.front();

    // The top-level keys: values replaced where they stand, missing ones after the last value
    // before the first table (or before that table's header, or at the end).
    std::vector<const TomlSetting*> missing;
    for (const auto& s : settings.top) {
      const auto* n = root_.get(s.key);
      if (n == nullptr) {
        missing.push_back(&s);
      } else if (!is_key_value(*n)) {
        return err(table_refusal(s.key));
      } else if (!replace_value(*n, s.value)) {
        return err(kCodexEditCheckFailed);
      }
    }
    if (!missing.empty()) {
      auto last = last_value_end(0, first_header);
      std::size_t at = last ? line_after(*last) : headers_.empty() ? body_.size() : line_start(first_header);
      insert(at, missing);
    }

    bool append_table = false;
    const auto* providers = root_.get("model_providers");
    if (providers == nullptr) {
      append_table = true;
    } else if (const auto* pt = providers->as_table(); pt == nullptr || pt->is_inline()) {
      return err(provider_refusal("model_providers"));
    } else if (const auto* q = pt->get("quenvara"); q == nullptr) {
      append_table = true;
    } else if (const auto* qt = q->as_table(); qt == nullptr || qt->is_inline()) {
      return err(provider_refusal(kCodexProviderTable));
    } else {
      auto header = at_.of(qt->source().begin);
      if (!header || *header >= body_.size() || body_[*header] != '[') return err(provider_refusal(kCodexProviderTable));
      if (made_by_sub_table(*qt, *header)) {
        append_table = true;  // only [model_providers.quenvara.x] so far: the header of its own is allowed
      } else if (auto edited = edit_provider(*qt, *header, settings.provider); !edited) {
        return edited.take_error();
      }
    }

    std::string out = apply();
    if (append_table) {
      if (!out.empty() && out.back() != '\n') out += eol_;
      if (!out.empty() && !last_line_blank(out)) out += eol_;
      out += "[" + std::string(kCodexProviderTable) + "]" + eol_;
      for (const auto& s : settings.provider) out += s.key + " = " + s.value + eol_;
    }
    return out;
  }

 private:
  std::string_view body_;
  const toml::table& root_;
  Offsets at_;
  std::string eol_;
  std::vector<std::size_t> headers_;                            // every [table] and [[array]] header
  std::vector<std::pair<std::size_t, std::size_t>> values_;     // every `key = value`'s value
  std::vector<Edit> edits_;

  void collect(const toml::node& n) {
    if (const auto* t = n.as_table()) {
      if (&n != &root_) note_header(n);
      for (auto&& [k, v] : *t) {
        if (is_key_value(v)) {
          auto b = at_.of(v.source().begin);
          auto e = at_.of(v.source().end);
          if (b && e) values_.emplace_back(*b, *e);
        } else {
          collect(v);
        }
      }
    } else if (const auto* a = n.as_array()) {
      for (const auto& item : *a) collect(item);  // an array of tables: each element has a header
    }
  }

  // Tables made by dotted keys start at their key, header tables (and the tables a header makes
  // on its way) at the bracket.
  void note_header(const toml::node& t) {
    auto b = at_.of(t.source().begin);
    if (b && *b < body_.size() && body_[*b] == '[') headers_.push_back(*b);
  }

  std::optional<std::size_t> last_value_end(std::size_t from, std::size_t to) const {
    std::optional<std::size_t> last;
    for (const auto& [b, e] : values_) {
      if (b >= from && b < to && (!last || e > *last)) last = e;
    }
    return last;
  }

  std::size_t line_start(std::size_t at) const {
    auto nl = body_.rfind('\n', at == 0 ? 0 : at - 1);
    return (at == 0 || nl == std::string_view::npos) ? 0 : nl + 1;
  }

  // Just after the line feed that ends the line holding `at`, or the end of the text.
  std::size_t line_after(std::size_t at) const {
    auto nl = body_.find('\n', at);
    return nl == std::string_view::npos ? body_.size() : nl + 1;
  }

  std::size_t next_header_after(std::size_t at) const {
    auto it = std::upper_bound(headers_.begin(), headers_.end(), at);
    return it == headers_.end() ? body_.size() : *it;
  }

  bool replace_value(const toml::node& n, const std::string& value) {
    auto b = at_.of(n.source().begin);
    auto e = at_.of(n.source().end);
    if (!b || !e || *e < *b) return false;
    edits_.push_back({*b, *e, value});
    return true;
  }

  void insert(std::size_t at, const std::vector<const TomlSetting*>& settings) {
    std::string lines;
    // At the end of a text whose last line has no line feed, the new lines start a line.
    if (at == body_.size() && !body_.empty() && body_.back() != '\n') lines += eol_;
    for (const auto* s : settings) lines += s->key + " = " + s->value + eol_;
    edits_.push_back({at, at, std::move(lines)});
  }

  // A table that a header of one of its sub-tables made has that header's position.
  bool made_by_sub_table(const toml::table& t, std::size_t header) const {
    if (body_.substr(header).starts_with("[[")) return true;
    for (auto&& [k, v] : t) {
      if (is_key_value(v)) continue;
      if (auto b = at_.of(v.source().begin); b && *b == header) return true;
    }
    return false;
  }

  Status edit_provider(const toml::table& q, std::size_t header, const std::vector<TomlSetting>& provider) {
    const std::string table = kCodexProviderTable;
    std::vector<const TomlSetting*> missing;
    for (const auto& s : provider) {
      const auto* n = q.get(s.key);
      if (n == nullptr) {
        missing.push_back(&s);
      } else if (!is_key_value(*n)) {
        return err(table_refusal(table + "." + s.key));
      } else if (!replace_value(*n, s.value)) {
        return err(kCodexEditCheckFailed);
      }
    }
    // Codex must take the key from the table, not from an environment variable: the whole
    // `env_key = …` goes, with its comment and its line feed.
    for (auto&& [k, v] : q) {
      if (k.str() != "env_key") continue;
      if (!is_key_value(v)) return err(table_refusal(table + ".env_key"));
      auto kb = at_.of(k.source().begin);
      auto ve = at_.of(v.source().end);
      if (!kb || !ve || *ve < *kb) return err(kCodexEditCheckFailed);
      edits_.push_back({line_start(*kb), line_after(*ve), ""});
    }
    if (!missing.empty()) {
      const std::size_t body_start = line_after(header);
      auto last = last_value_end(body_start, next_header_after(header));
      insert(last ? line_after(*last) : body_start, missing);
    }
    return {};
  }

  static bool last_line_blank(std::string_view out) {
    out.remove_suffix(1);  // the final line feed
    auto nl = out.rfind('\n');
    return text::is_blank(nl == std::string_view::npos ? out : out.substr(nl + 1));
  }

  std::string apply() {
    std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out;
    std::size_t pos = 0;
    for (const auto& e : edits_) {
      if (e.begin < pos) continue;  // overlapping ranges cannot come from one file; the check refuses
      out.append(body_.substr(pos, e.begin - pos));
      out += e.text;
      pos = e.end;
    }
    out.append(body_.substr(pos));
    return out;
  }
};

}  // namespace

Result<std::string> edit_codex_config(std::string_view text, const CodexSettings& settings) {
  // A byte-order mark (what some Windows editors write) stays in front and takes no part.
  std::string_view body = text;
  std::string out;
  if (body.starts_with(text::kUtf8Bom)) {
    body.remove_prefix(text::kUtf8Bom.size());
    out = text::kUtf8Bom;
  }
  // Only a file that reads as TOML can be confirmed to hold the settings where Codex reads them
  // once edited. Anything else (not TOML, or TOML beyond what the parser takes: a float beyond
  // the double range, nesting deeper than its limit, a line of a thousand dots) is left as it
  // is. (toml++ would skip a second mark itself and count its columns from after it.)
  auto input = body.starts_with(text::kUtf8Bom) ? std::nullopt : read_toml(body);
  if (!input) return err(kCodexInvalidFileUnsettled);

  auto edited = RangeEdit(body, *input).run(settings);
  if (!edited) return edited;
  if (!edit_confirmed(*input, *edited, settings)) return err(kCodexEditCheckFailed);
  return out + *edited;
}

}  // namespace qv::tools
