/*
 * Finds out whether Node.js, Claude Code, Codex CLI and the Codex desktop app are present, by
 * running commands and looking at paths. detect_environment fills one ToolStatus per tool in turn,
 * and the to_json overloads turn the result into JSON. A command-line tool counts as found when
 * its command has a path or reports a version; for the two npm tools, npm's global folder is the
 * fallback. The desktop app is judged separately by its install locations, the Start menu and its
 * two configuration files.
 */
#include "tools/environment.hpp"

#include <filesystem>

#include "support/fs.hpp"
#include "support/text.hpp"
#include "tools/file_ops.hpp"
#include "tools/programs.hpp"
#include "tools/targets.hpp"

namespace qv::tools {
namespace {

// Prints the name of the first Start menu app with Codex in its name, in any letter case, and
// nothing when there is none. -NoProfile keeps a user's profile script from adding output of its
// own.
constexpr const char* kStartMenuNameLookup =
    "powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command \"$app = Get-StartApps | "
    "Where-Object { $_.Name -like '*Codex*' } | Select-Object -First 1; if ($app) { $app.Name }\"";

// Letters, '+' and '-' are included so that a suffix survives, as in 1.2.0-beta.1+5.
bool is_version_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool is_separator(char32_t c) {
  return text::is_white_space(c) || c == U'(' || c == U')' || c == U',' || c == U':' || c == U';';
}

// Splits at Unicode white space and at ( ) , : ; dropping empty tokens.
std::vector<std::string_view> version_tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t len = text::utf8_sequence_length(line.substr(i));
    // A length of 0 is taken as one byte; otherwise i would not advance and the loop would never
    // end.
    if (len == 0) len = 1;
    char32_t c = 0;
    if (len == 1) {
      c = static_cast<unsigned char>(line[i]);
    } else {
      auto b0 = static_cast<unsigned char>(line[i]);
      // The lead byte holds 5, 4 or 3 payload bits for lengths 2, 3 and 4, and each following byte
      // adds six. The ideographic space E3 80 80 goes 0x3, 0xC0, 0x3000 and so is recognised as
      // white space.
      c = (len == 2) ? (b0 & 0x1F) : (len == 3) ? (b0 & 0x0F) : (b0 & 0x07);
      for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    }
    if (is_separator(c)) {
      if (i > start) tokens.push_back(line.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  // The last token has no separator after it, so the loop has not stored it.
  if (start < line.size()) tokens.push_back(line.substr(start));
  return tokens;
}

// These tools have no separate configuration check, so being found sets all three flags. Without a
// version the message just leaves the number out.
ToolStatus found(std::vector<std::string> paths, const std::optional<std::string>& version) {
  ToolStatus s;
  s.ok = s.installed = s.configured = true;
  s.command_paths = std::move(paths);
  s.message = version ? "已安装：" + *version : "已安装";
  return s;
}

ToolStatus missing(std::string message) {
  ToolStatus s;
  s.message = std::move(message);
  return s;
}

// Gathers evidence of two kinds, the app itself and its configuration files, and keeps them apart:
// either can be there without the other, and each combination gets its own message.
ToolStatus detect_codex_app() {
  std::vector<std::string> found_paths;
  for (const AppLocation& location : codex_app_locations()) {
    auto candidate = location_path(location);
    if (!candidate || !path_exists(*candidate)) continue;
    // Two locations can resolve to the same path; it is listed once, at its first position.
    auto text = path_text(*candidate);
    bool seen = false;
    for (const auto& p : found_paths) seen = seen || p == text;
    if (!seen) found_paths.push_back(std::move(text));
  }
  std::optional<std::string> start_menu;
  // A Start menu hit is enough to count as installed, even when no known location exists. The
  // prefix marks the entry as a name, since it shares command_paths with real paths.
  if (auto name = first_output_line(kStartMenuNameLookup)) start_menu = "开始菜单：" + *name;

  auto config = home_file_or_current(kCodexConfig);
  auto auth = home_file_or_current(kCodexAuth);
  const bool has_config = path_exists(config);
  const bool has_auth = path_exists(auth);

  ToolStatus s;
  // Configuration files come first in command_paths, so a non-empty list does not mean that the
  // app is installed; `installed` looks only at the locations and the Start menu.
  if (has_config) s.command_paths.push_back(path_text(config));
  if (has_auth) s.command_paths.push_back(path_text(auth));
  s.command_paths.insert(s.command_paths.end(), found_paths.begin(), found_paths.end());
  if (start_menu) s.command_paths.push_back(*start_menu);
  s.installed = !found_paths.empty() || start_menu.has_value();
  // Both files are needed; with only one of them the app counts as not configured.
  s.configured = has_config && has_auth;
  s.ok = s.installed && s.configured;
  if (s.installed && s.configured) {
    s.message = "已安装并已配置";
  } else if (s.installed) {
    s.message = "已安装，尚未写入本地凭据";
  } else if (s.configured) {
    s.message = "已配置，未检测到 Codex App 安装位置";
  } else {
    s.message = "未安装 Codex App";
  }
  return s;
}

}  // namespace

json::Ordered to_json(const ToolStatus& s) {
  json::Ordered o = json::Ordered::object();
  o["ok"] = s.ok;
  o["installed"] = s.installed;
  o["configured"] = s.configured;
  o["command_paths"] = s.command_paths;
  o["message"] = s.message;
  return o;
}

json::Ordered to_json(const EnvironmentStatus& s) {
  json::Ordered o = json::Ordered::object();
  o["node"] = to_json(s.node);
  o["claude"] = to_json(s.claude);
  o["codex"] = to_json(s.codex);
  o["codex_app"] = to_json(s.codex_app);
  return o;
}

// Takes the first token that starts with a digit, after an optional 'v', and contains a dot. In
// "codex-cli 0.20.1" the token "codex-cli" fails on its first letter and 0.20.1 is returned.
std::optional<std::string> version_in_line(std::string_view line) {
  for (auto token : version_tokens(line)) {
    while (!token.empty() && !is_version_char(token.front())) token.remove_prefix(1);
    while (!token.empty() && !is_version_char(token.back())) token.remove_suffix(1);
    if (!token.empty() && token.front() == 'v') token.remove_prefix(1);
    if (token.empty() || token.front() < '0' || token.front() > '9') continue;
    // A bare number such as 18 is passed over, as it could be anything.
    if (token.find('.') == std::string_view::npos) continue;
    // Trimming only cleaned the ends; a foreign character inside, as in 1.2/3, still rejects the
    // token.
    bool clean = true;
    for (char c : token) clean = clean && is_version_char(c);
    if (clean) return std::string(token);
  }
  return std::nullopt;
}

std::optional<std::string> probe_version(std::string_view program) {
  // The name is joined to the command line without quoting, so anything but a plain name is
  // refused first.
  if (!is_plain_program_name(program)) return std::nullopt;
  for (const char* flag : {" --version", " -v"}) {
    auto line = first_output_line(std::string(program) + flag);
    // The second flag is tried both when the first gives no line and when its line holds no
    // version.
    if (!line) continue;
    if (auto version = version_in_line(*line)) return version;
  }
  return std::nullopt;
}

// Tries the command first and npm's global folder second, which catches a package that is
// installed while its command is not reachable through PATH.
ToolStatus detect_npm_cli_tool(std::string_view program, std::string_view package) {
  auto paths = find_command_paths(program);
  auto version = probe_version(program);
  if (!paths.empty() || version) return found(std::move(paths), version);

  if (!command_exists("npm")) return missing("未安装");
  auto root = first_output_line("npm root -g");
  if (!root) return missing("未安装");
  stdfs::path folder(std::string(text::trim(*root)));
  std::string_view rest = package;
  // Appends the package name part by part: "@openai/codex" adds "@openai", then "codex". In the
  // last round slash is npos, so substr takes the whole rest.
  while (true) {
    auto slash = rest.find('/');
    folder /= std::string(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!path_exists(folder)) return missing("未安装");

  // The version is optional here: an unreadable, non-UTF-8 or malformed package.json only drops it
  // from the message, and the existing folder still counts as installed.
  std::optional<std::string> package_version;
  if (auto bytes = fs::read_file(folder / "package.json"); bytes && text::is_valid_utf8(*bytes)) {
    if (auto doc = json::parse_json(*bytes); doc && doc->is_object()) {
      auto it = doc->find("version");
      if (it != doc->end() && it->is_string()) package_version = it->get<std::string>();
    }
  }
  ToolStatus s;
  s.ok = s.installed = s.configured = true;
  s.command_paths.push_back(path_text(folder));
  s.message = package_version ? "已安装：" + *package_version + "（npm 全局包，PATH 可能未生效）"
                              : "已安装（npm 全局包，PATH 可能未生效）";
  return s;
}

EnvironmentStatus detect_environment() {
  EnvironmentStatus status;
  auto node_version = probe_version("node");
  auto node_paths = find_command_paths("node");
  // Either sign is enough, so a node that is on PATH but reports no readable version still counts
  // as installed.
  if (node_version || !node_paths.empty()) {
    status.node = found(std::move(node_paths), node_version);
  } else {
    status.node = missing("未安装 Node.js 18+");
  }
  status.claude = detect_npm_cli_tool("claude", "@anthropic-ai/claude-code");
  status.codex = detect_npm_cli_tool("codex", "@openai/codex");
  status.codex_app = detect_codex_app();
  return status;
}

// The flags stay false and the path lists empty, so only the message tells a failed scan from
// tools that are missing.
EnvironmentStatus failed_environment() {
  EnvironmentStatus status;
  for (ToolStatus* s : {&status.node, &status.claude, &status.codex, &status.codex_app}) {
    s->message = "环境检查任务执行失败。";
  }
  return status;
}

}  // namespace qv::tools
