/*
 * Decides which operations a window or web view may call. Manifests are read first into groups of
 * operations, default sets and named scopes; each capability file then has its permissions
 * expanded against them. What remains after denials is stored by operation together with the
 * file's label patterns, and scopes are collected by plugin. At run time a check is one lookup by
 * operation followed by matching labels, and whatever is not granted is refused.
 */
#include "config/capabilities.hpp"

#include <set>

namespace qv::config {
namespace {

using json::Json;

// Matches `text` against the glob starting at `p`; iterative with one backtrack point for '*'.
bool glob_match(std::string_view pat, std::string_view text) {
  // The star variables remember the last '*' and how far it has absorbed the text. With "main-*"
  // and "main-2", the star at 5 first takes nothing; the pattern is then used up at text position
  // 5, so the star absorbs "2" and both ends are reached.
  std::size_t p = 0, t = 0, star_p = std::string_view::npos, star_t = 0;
  auto class_match = [&](std::size_t& pi, char c) {
    // pi points at '['; on return it points past ']'.
    std::size_t i = pi + 1;
    bool negate = false;
    if (i < pat.size() && (pat[i] == '!' || pat[i] == '^')) {
      negate = true;
      ++i;
    }
    bool found = false;
    // A ']' straight after the opening or the negation is a member, so "[]a]" matches ']' or 'a'.
    bool first = true;
    while (i < pat.size() && (first || pat[i] != ']')) {
      first = false;
      char lo = pat[i];
      // A '-' makes a range only if a character other than ']' follows: "[a-c]" covers a to c,
      // while "[a-]" holds 'a' and '-'. This also keeps the scan from stepping over the closing
      // bracket.
      if (i + 2 < pat.size() && pat[i + 1] == '-' && pat[i + 2] != ']') {
        char hi = pat[i + 2];
        if (lo <= c && c <= hi) found = true;
        i += 3;
      } else {
        if (lo == c) found = true;
        ++i;
      }
    }
    pi = i + 1;
    // Negation flips the outcome: for "[!0-9]" the character '5' is found, so the class does not
    // match.
    return found != negate;
  };
  while (t < text.size()) {
    if (p < pat.size() && pat[p] == '*') {
      // The star first matches nothing; longer matches are tried only after a later mismatch.
      star_p = p++;
      star_t = t;
      continue;
    }
    if (p < pat.size()) {
      if (pat[p] == '?') {
        ++p;
        ++t;
        continue;
      }
      if (pat[p] == '[') {
        // Works on a copy because the class matcher advances the index even when the character
        // does not match.
        std::size_t np = p;
        if (class_match(np, text[t])) {
          p = np;
          ++t;
          continue;
        }
      } else if (pat[p] == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    // On a mismatch the last star takes one more character and matching resumes right behind it.
    // Earlier stars need no retry, since a later star can absorb whatever they would have taken.
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // The text is used up, so the pattern must be too, apart from trailing stars: "a*" matches "a",
  // but "ab" does not.
  return p == pat.size();
}

struct Manifest {
  std::string group;
  std::string plugin;  // operation prefix after "plugin:"; empty for a group without operations
  std::set<std::string> operations;
  std::vector<std::string> defaults;
  std::map<std::string, Scope> scoped;  // named permissions that carry only a scope
};

// Operations are written with underscores and permissions with hyphens, so "start_dragging"
// becomes "start-dragging".
std::string op_to_permission(std::string_view op) {
  std::string s(op);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// A missing key gives an empty list and is no error; a key that is present must be a list of
// texts.
Result<std::vector<std::string>> string_list(const Json& obj, const char* key, std::string_view file) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end()) return out;
  if (!it->is_array()) return err(std::string(file) + ": \"" + key + "\" is not a list");
  for (const auto& v : *it) {
    if (!v.is_string()) return err(std::string(file) + ": \"" + key + "\" holds a value that is not a text");
    out.push_back(v.get<std::string>());
  }
  return out;
}

Result<Scope> read_scope(const Json& v, std::string_view file) {
  Scope s;
  if (!v.is_object()) return err(std::string(file) + ": a scope is not an object");
  for (const char* key : {"allow", "deny"}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    if (!it->is_array()) return err(std::string(file) + ": scope \"" + key + "\" is not a list");
    for (const auto& e : *it) (std::string_view(key) == "allow" ? s.allow : s.deny).push_back(e);
  }
  return s;
}

Result<Manifest> read_manifest(const DataFile& file) {
  auto parsed = json::parse_json(file.text);
  if (!parsed) return err(std::string(file.name) + ": " + parsed.error());
  const Json& j = *parsed;
  if (!j.is_object() || !j.contains("group") || !j["group"].is_string())
    return err(std::string(file.name) + ": a manifest needs a \"group\" text");
  Manifest m;
  m.group = j["group"].get<std::string>();
  if (j.contains("plugin")) {
    if (!j["plugin"].is_string()) return err(std::string(file.name) + ": \"plugin\" is not a text");
    m.plugin = j["plugin"].get<std::string>();
  }
  auto ops = string_list(j, "operations", file.name);
  if (!ops) return ops.take_error();
  m.operations.insert(ops->begin(), ops->end());
  // The prefix is part of every full operation name, so operations could not be addressed without
  // it.
  if (!m.operations.empty() && m.plugin.empty())
    return err(std::string(file.name) + ": operations without a \"plugin\" prefix");
  auto defaults = string_list(j, "default", file.name);
  if (!defaults) return defaults.take_error();
  m.defaults = std::move(*defaults);
  if (auto it = j.find("permissions"); it != j.end()) {
    if (!it->is_object()) return err(std::string(file.name) + ": \"permissions\" is not an object");
    for (const auto& [name, body] : it->items()) {
      // A permission without a scope is still recorded with an empty one, so that its name
      // resolves during expansion.
      Scope s;
      if (body.is_object() && body.contains("scope")) {
        auto r = read_scope(body["scope"], file.name);
        if (!r) return r.take_error();
        s = std::move(*r);
      }
      m.scoped.emplace(name, std::move(s));
    }
  }
  return m;
}

// Collects the outcome of one capability file. Allowed and denied names stay apart until the whole
// file is expanded, so the order of its permissions does not matter.
struct Expanded {
  std::set<std::string> allowed;  // operation names
  std::set<std::string> denied;
  std::map<std::string, Scope> scopes;  // by plugin
};

class Resolver {
 public:
  explicit Resolver(std::map<std::string, Manifest, std::less<>> manifests) : manifests_(std::move(manifests)) {}

  // Expands one permission identifier, "group:name" ("core:window:allow-close", "opener:default").
  Status expand(const std::string& id, Expanded& out, std::set<std::string>& stack) {
    // Splits at the last colon because group names may contain colons: "core:window:allow-close"
    // gives the group "core:window" and the name "allow-close".
    auto colon = id.rfind(':');
    if (colon == std::string::npos) return err("permission \"" + id + "\" names no group");
    std::string group = id.substr(0, colon), name = id.substr(colon + 1);
    auto m = manifests_.find(group);
    if (m == manifests_.end()) return err("permission \"" + id + "\": no manifest for the group \"" + group + "\"");
    const Manifest& man = m->second;
    if (name == "default") {
      // The stack holds the default sets being expanded right now, so a failed insert means that a
      // set has led back to itself and would recurse without end.
      if (!stack.insert(id).second) return err("the default set \"" + id + "\" includes itself");
      for (const auto& d : man.defaults) {
        // A bare name belongs to the same group: "allow-close" in "core:window" becomes
        // "core:window:allow-close". A name with a colon may point to another group.
        std::string ref = d.find(':') == std::string::npos ? group + ":" + d : d;
        if (auto s = expand(ref, out, stack); !s) return s;
      }
      // Leaving the set removes it again, so two different sets may both include it without being
      // taken for a cycle.
      stack.erase(id);
      return {};
    }
    // Named permissions are tried before operations and add only their scope; they allow no
    // operation by themselves.
    if (auto sc = man.scoped.find(name); sc != man.scoped.end()) {
      Scope& target = out.scopes[man.plugin];
      target.allow.insert(target.allow.end(), sc->second.allow.begin(), sc->second.allow.end());
      target.deny.insert(target.deny.end(), sc->second.deny.begin(), sc->second.deny.end());
      return {};
    }
    for (const char* prefix : {"allow-", "deny-"}) {
      std::string_view p(prefix);
      if (name.compare(0, p.size(), p) != 0) continue;
      std::string rest = name.substr(p.size());
      // For the plugin "window", "allow-start-dragging" leaves "start-dragging", which matches the
      // operation "start_dragging" and records "plugin:window|start_dragging". A name that fits no
      // operation ends in the error below.
      for (const auto& op : man.operations) {
        if (op_to_permission(op) != rest) continue;
        std::string full = "plugin:" + man.plugin + "|" + op;
        (p == "allow-" ? out.allowed : out.denied).insert(full);
        return {};
      }
    }
    return err("permission \"" + id + "\" is not in the manifest of \"" + group + "\"");
  }

 private:
  std::map<std::string, Manifest, std::less<>> manifests_;
};

}  // namespace

// Only checks that every class is closed and keeps the pattern as text. The matcher relies on
// this, as it steps past the ']' without looking for it.
Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') continue;
    std::size_t j = i + 1;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
    if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading ']' is a member
    while (j < pattern.size() && pattern[j] != ']') ++j;
    if (j >= pattern.size()) return err("the label pattern \"" + std::string(pattern) + "\" has an unclosed '['");
    // Resumes after the class, so a '[' inside it is not taken for a new opening.
    i = j;
  }
  GlobPattern g;
  g.text_ = std::string(pattern);
  return g;
}

bool GlobPattern::matches(std::string_view text) const { return glob_match(text_, text); }

std::string acl_refusal_text(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

// One matching pattern, for either the window or the web view, is enough. An entry with no
// patterns grants nothing.
Status CapabilityList::check(std::string_view operation, std::string_view window_label,
                             std::string_view webview_label, bool local_page) const {
  auto it = grants_.find(operation);
  if (it != grants_.end()) {
    for (const GrantEntry& e : it->second) {
      // Entries bound to local pages are passed over for remote ones; the other entries apply to
      // both.
      if (e.local && !local_page) continue;
      for (const auto& w : e.windows)
        if (w.matches(window_label)) return {};
      for (const auto& w : e.webviews)
        if (w.matches(webview_label)) return {};
    }
  }
  return err(acl_refusal_text(operation));
}

const Scope& CapabilityList::scope(std::string_view plugin) const {
  // Static, so that the returned reference stays valid for a plugin without scopes.
  static const Scope empty;
  auto it = scopes_.find(plugin);
  return it == scopes_.end() ? empty : it->second;
}

Result<CapabilityList> resolve_capabilities(std::span<const DataFile> manifest_files,
                                            std::span<const DataFile> capability_files) {
  std::map<std::string, Manifest, std::less<>> manifests;
  for (const auto& f : manifest_files) {
    auto m = read_manifest(f);
    if (!m) return m.take_error();
    // Copied first, because the manifest is moved away in the call that also needs its group as
    // the key.
    std::string group = m->group;
    if (!manifests.emplace(group, std::move(*m)).second) return err("two manifests for the group \"" + group + "\"");
  }
  Resolver resolver(std::move(manifests));
  CapabilityList list;
  for (const auto& f : capability_files) {
    auto parsed = json::parse_json(f.text);
    if (!parsed) return err(std::string(f.name) + ": " + parsed.error());
    const Json& j = *parsed;
    if (!j.is_object()) return err(std::string(f.name) + ": a capability is an object");
    GrantEntry entry;
    // A capability that leaves out "local" is bound to local pages.
    entry.local = !j.contains("local") || j["local"] == true;
    for (const char* key : {"windows", "webviews"}) {
      auto labels = string_list(j, key, f.name);
      if (!labels) return labels.take_error();
      for (const auto& l : *labels) {
        auto g = GlobPattern::compile(l);
        if (!g) return g.take_error();
        (std::string_view(key) == "windows" ? entry.windows : entry.webviews).push_back(std::move(*g));
      }
    }
    auto perms = string_list(j, "permissions", f.name);
    if (!perms) return perms.take_error();
    // Starts afresh for each file, so a denial cancels grants of its own file but not those of
    // another.
    Expanded ex;
    std::set<std::string> stack;
    for (const auto& p : *perms) {
      if (auto s = resolver.expand(p, ex, stack); !s) return err(std::string(f.name) + ": " + s.error());
    }
    for (const auto& op : ex.allowed) {
      if (ex.denied.count(op)) continue;
      // Each operation gets its own copy of the file's patterns, and several files can add entries
      // to the same operation.
      list.grants_[op].push_back(entry);
    }
    for (auto& [plugin, scope] : ex.scopes) {
      // Scopes of all files are merged by plugin and, unlike grants, are not tied to window
      // labels.
      Scope& target = list.scopes_[plugin];
      target.allow.insert(target.allow.end(), scope.allow.begin(), scope.allow.end());
      target.deny.insert(target.deny.end(), scope.deny.begin(), scope.deny.end());
    }
  }
  return list;
}

}  // namespace qv::config
