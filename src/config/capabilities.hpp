#pragma once
// The window capability list: which of the shell's own operations ("plugin:GROUP|OP") the
// interface's pages may call, from which windows, and the URL scope of the opener.
//
// The grants live as data in config/: one manifest per permission group (its operations and its
// default set) and the capability that draws on them. resolve_capabilities() turns the two into
// the flat list that the bridge checks on every call.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::config {

// A window or web-view label pattern: '*' any run, '?' one character, '[...]' a class
// ("[!...]" negated, ranges with '-'). Labels here carry no wildcards, so each matches itself.
class GlobPattern {
 public:
  static Result<GlobPattern> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct GrantEntry {
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  bool local = true;  // granted to the embedded interface's pages only
};

// Allow and deny entries of a group's scope, as JSON objects ({"url": "https://*"} for the opener).
struct Scope {
  std::vector<json::Json> allow;
  std::vector<json::Json> deny;
};

struct DataFile {
  std::string_view name;
  std::string_view text;
};

class CapabilityList {
 public:
  // Ok when `operation` is granted to the window or web view of that label and the calling page
  // is one of ours; else "Command {} not allowed by ACL".
  Status check(std::string_view operation, std::string_view window_label, std::string_view webview_label,
               bool local_page) const;

  bool allows(std::string_view operation) const { return grants_.count(std::string(operation)) != 0; }
  const std::map<std::string, std::vector<GrantEntry>, std::less<>>& grants() const { return grants_; }
  // The group scope of a plugin ("opener"), empty when it has none.
  const Scope& scope(std::string_view plugin) const;

 private:
  friend Result<CapabilityList> resolve_capabilities(std::span<const DataFile>, std::span<const DataFile>);
  std::map<std::string, std::vector<GrantEntry>, std::less<>> grants_;
  std::map<std::string, Scope, std::less<>> scopes_;
};

// Resolves the capabilities against the manifests. Fails on unreadable data, a permission that no
// manifest holds, a cycle of default sets, or a label pattern that does not compile.
Result<CapabilityList> resolve_capabilities(std::span<const DataFile> manifests,
                                            std::span<const DataFile> capabilities);

// The data files built into the program from config/.
std::span<const DataFile> builtin_permission_manifests();
std::span<const DataFile> builtin_capabilities();

std::string acl_refusal_text(std::string_view operation);

}  // namespace qv::config
