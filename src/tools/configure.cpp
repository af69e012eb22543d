/*
 * Points Claude Code, the Codex command line or the Codex App at the gateway with the user's API
 * key. The entry point normalizes the address, trims the key and picks the route by tool
 * identifier. Either route checks its files, backs each one up before replacing it, and writes
 * with owner-only access, because the key is stored in them. The Claude route also exports the
 * same entries as user environment variables; the Codex App route ends by restarting the app if it
 * is running. Notes about narrowed access, a failed export or a restart are appended to the
 * result's message.
 */
#include "tools/configure.hpp"

#include <thread>

#include "gateway/base_url.hpp"
#include "support/text.hpp"
#include "tools/backups.hpp"
#include "tools/codex_toml.hpp"
#include "tools/config_files.hpp"
#include "tools/file_ops.hpp"
#include "tools/process_runner.hpp"
#include "tools/programs.hpp"
#include "tools/targets.hpp"

namespace qv::tools {
namespace {

// One model name serves the five Claude model variables and the Codex model key alike.
constexpr const char* kModel = "gpt-5.5";
// Both the running check and the kill loop go through this list, so a process name missing here is
// neither noticed nor stopped.
constexpr const char* kCodexImages[] = {"Codex.exe", "OpenAI Codex.exe", "Codex App.exe", "codex.exe"};
// Matches the name anywhere, takes the first hit only, and prints nothing when there is none.
constexpr const char* kStartMenuAppIdLookup =
    "powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command \"$app = Get-StartApps | "
    "Where-Object { $_.Name -like '*Codex*' } | Select-Object -First 1; if ($app) { $app.AppID }\"";

std::optional<std::string> backup_text(const std::optional<std::filesystem::path>& p) {
  if (!p) return std::nullopt;
  return path_text(*p);
}

// Said only when a file that now holds the key could be read by other users before; the write
// took their access away.
std::string access_note(const std::vector<std::string>& narrowed) {
  // The text starts with a space because it is appended to a finished sentence; with no file
  // narrowed it is empty and the message stays unchanged.
  if (narrowed.empty()) return {};
  std::string files;
  for (const auto& f : narrowed) files += (files.empty() ? "" : "、") + f;
  return " 已取消其他用户对 " + files + " 的访问权限。";
}

// Exports the entries with setx, in order, stopping at the first failure.
std::optional<std::string> export_user_variables(const std::vector<EnvEntry>& entries) {
  for (const auto& e : entries) {
    // setx stores the variable for processes started later; programs already running keep their
    // old environment. Variables set before a failure stay set.
    auto run = process_runner().run_program("setx", {e.name, e.value});
    if (!run) return "写入 Claude Code 用户环境变量失败：" + run.error();
    // Names the variable but not its value, which may be the API key.
    if (run->exit_code != 0) return "写入 Claude Code 用户环境变量失败：" + e.name;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> installed_codex_app() {
  // The order of the list decides when several locations exist: the first one present on disk
  // wins.
  for (const AppLocation* location : codex_app_start_order()) {
    auto p = location_path(*location);
    if (p && path_exists(*p)) return p;
  }
  return std::nullopt;
}

// The AppID of the first Start-menu app named like Codex, or nothing.
std::optional<std::string> start_menu_app_id() {
  auto run = process_runner().run_command_line(kStartMenuAppIdLookup);
  // No match still exits with 0 but prints nothing, so the loop below finds no line and the result
  // is empty as well.
  if (!run || run->exit_code != 0) return std::nullopt;
  std::string out = text::lossy_utf8(run->out);
  for (const auto& line : text::split_lines(out)) {
    auto t = text::trim(line);
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

// The app is started by the shell itself rather than by `cmd /C start "" PATH`: cmd would read
// & ^ % in a profile folder's name (a user named R&D) as syntax, start nothing, and give no sign
// of it, since start is not waited for.
Status start_codex_app() {
  // Three attempts, from most to least specific: a known file on disk, then a Start-menu AppID
  // opened through the shell's AppsFolder, then the bare name left for the shell to resolve.
  if (auto app = installed_codex_app()) return process_runner().start_with_shell(path_text(*app));
  if (auto app_id = start_menu_app_id()) {
    return process_runner().start_program("explorer.exe", {"shell:AppsFolder\\" + *app_id});
  }
  return process_runner().start_with_shell("Codex");
}

}  // namespace

json::Ordered to_json(const ConfigureResult& r) {
  json::Ordered o = json::Ordered::object();
  o["path"] = r.path;
  // The key is present even without a backup, with the value null.
  o["backup_path"] = json::or_null(r.backup_path);
  o["message"] = r.message;
  return o;
}

// The same list feeds the settings file and setx, so the two hold equal values. The key is given
// under two names, and the address goes in without the /v1 that the Codex route adds.
std::vector<EnvEntry> claude_env_entries(std::string_view api_key, std::string_view base_url) {
  return {
      {"ANTHROPIC_AUTH_TOKEN", std::string(api_key)},
      {"ANTHROPIC_API_KEY", std::string(api_key)},
      {"ANTHROPIC_BASE_URL", std::string(base_url)},
      {"ANTHROPIC_DEFAULT_HAIKU_MODEL", kModel},
      {"ANTHROPIC_DEFAULT_OPUS_MODEL", kModel},
      {"ANTHROPIC_DEFAULT_SONNET_MODEL", kModel},
      {"ANTHROPIC_MODEL", kModel},
      {"ANTHROPIC_REASONING_MODEL", kModel},
      {"CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS", "1"},
      {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
  };
}

// Values must already be TOML text: strings pass through toml_quote, while true and false stay
// bare so that they read as booleans. When the provider table is new, its keys are written in this
// order.
CodexSettings codex_settings(std::string_view api_key, std::string_view api_address) {
  return {
      {
          {"model", toml_quote(kModel)},
          {"model_provider", toml_quote("quenvara")},  // the provider table's own name
          {"openai_base_url", toml_quote(api_address)},
      },
      {
          {"name", toml_quote("Quenvara")},
          {"base_url", toml_quote(api_address)},
          {"wire_api", toml_quote("responses")},
          {"requires_openai_auth", "true"},
          {"experimental_bearer_token", toml_quote(api_key)},
          {"supports_websockets", "false"},
      },
  };
}

Result<ConfigureResult> configure_ai_tool(std::string_view tool, std::string_view api_base_url,
                                          std::string_view api_key) {
  std::string base_url = gateway::normalize_base_url(api_base_url);
  std::string key(text::trim(api_key));
  // Refused here, before a file is looked at; a key of spaces only is empty after trimming and
  // ends here too.
  if (key.empty()) return err("请选择有效的 API 密钥。");
  const ToolTarget* target = find_target(tool);
  if (target == nullptr) return err(unknown_target_text(tool));
  // Every other identifier that find_target knows takes the Codex route; only codex_app goes on to
  // the restart, and only after its files were written.
  if (tool == "claude") return configure_claude_code(key, base_url);
  auto configured = configure_codex(key, base_url, std::string(target->label) + " 配置完成。");
  if (!configured || tool != "codex_app") return configured;
  return restart_codex_app(std::move(*configured));
}

// Works on values only and touches no file. Without content it starts from an empty object;
// otherwise the user's other keys and env entries survive. For example, an env holding only A
// keeps A and gains the ten entries.
Result<json::Json> merge_claude_settings(const std::optional<std::string>& content, const std::vector<EnvEntry>& entries) {
  json::Json settings = json::Json::object();
  if (content) {
    // Integers beyond 64 bits keep their text: written back as floating point they would change.
    auto parsed = json::parse(*content);
    if (!parsed) return err("解析 JSON 配置失败：" + parsed.error());
    if (!parsed->is_object()) return err("JSON 配置根节点必须是对象。");
    settings = json::to_json_keeping_integers(*parsed);
  }
  auto env = settings.find("env");
  if (env == settings.end()) {
    settings["env"] = json::Json::object();
  } else if (!env->is_object()) {
    // Refused rather than replaced, since overwriting a value of another type would lose what the
    // user wrote there.
    return err("Claude 配置中的 env 字段格式不正确。");
  }
  // Overwrites entries of the same name, so configuring again with a new key replaces the old one.
  for (const auto& e : entries) settings["env"][e.name] = e.value;
  // Only a default: a language the user has already chosen stays.
  if (!settings.contains("language")) settings["language"] = "Chinese";
  return settings;
}

Result<ConfigureResult> configure_claude_code(std::string_view api_key, std::string_view base_url) {
  auto path = home_file(kClaudeSettings);
  if (!path) return path.take_error();
  if (auto checked = check_config_file(*path); !checked) return checked.take_error();
  auto backup = create_config_backup(*path, kClaudeSettings.kind);
  if (!backup) return backup.take_error();

  std::optional<std::string> content;
  bool bom = false;
  // A missing file is a normal first run and leaves content empty; a file that exists but cannot
  // be read is an error here, whereas the Codex route starts afresh.
  if (path_exists(*path)) {
    auto read = read_text_file(*path);
    if (!read) return err("读取 JSON 配置失败：" + read.error());
    content = std::move(*read);
    // A byte-order mark (some Windows editors write one) is set aside and written back.
    bom = content->starts_with(text::kUtf8Bom);
    if (bom) content->erase(0, text::kUtf8Bom.size());
  }
  const auto entries = claude_env_entries(api_key, base_url);
  auto settings = merge_claude_settings(content, entries);
  if (!settings) return settings.take_error();
  auto written = write_json_config(*path, *settings, bom, Access::owner_only);
  if (!written) return written.take_error();

  std::string message = "Claude Code 配置完成。";
  if (*written) message += access_note({std::string(kClaudeSettings.name)});
  // The settings file is already written at this point, so a failed export only adds a note and
  // the command still succeeds.
  if (auto failure = export_user_variables(entries)) message += " 用户环境变量同步未完成：" + *failure;
  return ConfigureResult{path_text(*path), backup_text(*backup), std::move(message)};
}

Result<ConfigureResult> configure_codex(std::string_view api_key, std::string_view base_url, std::string message) {
  // Codex gets the address with the version path: base address X becomes X/v1, in both the
  // top-level key and the provider table.
  const std::string api_address = std::string(base_url) + "/v1";
  auto path = home_file(kCodexConfig);
  if (!path) return path.take_error();
  auto auth_path = home_file(kCodexAuth);
  if (!auth_path) return auth_path.take_error();
  // Both files before either is touched.
  for (const auto* p : {&*path, &*auth_path}) {
    if (auto checked = check_config_file(*p); !checked) return checked.take_error();
  }
  auto backup = create_config_backup(*path, kCodexConfig.kind);
  if (!backup) return backup.take_error();

  // An unreadable or non-UTF-8 file is started afresh; its backup keeps the old bytes.
  auto current = read_text_file(*path);
  // An empty text is valid input: the edit then yields the three top-level lines, a blank line and
  // the provider table. A refused edit returns before config.toml is written.
  auto edited = edit_codex_config(current ? *current : std::string(), codex_settings(api_key, api_address));
  if (!edited) return edited.take_error();
  auto written = write_text_config(*path, *edited, Access::owner_only);
  if (!written) return written.take_error();
  std::vector<std::string> narrowed;
  if (*written) narrowed.emplace_back(kCodexConfig.name);

  auto auth_backup = create_config_backup(*auth_path, kCodexAuth.kind);
  if (!auth_backup) return auth_backup.take_error();
  // Built from scratch with two keys and not merged, so whatever else the file held is not carried
  // over; the backup above has to come first.
  json::Json auth = {{"OPENAI_API_KEY", std::string(api_key)}, {"auth_mode", "apikey"}};
  auto auth_written = write_json_config(*auth_path, auth, false, Access::owner_only);
  if (!auth_written) return auth_written.take_error();
  if (*auth_written) narrowed.emplace_back(kCodexAuth.name);

  // Path and backup are those of config.toml; the auth file shows up only in the access note.
  return ConfigureResult{path_text(*path), backup_text(*backup), std::move(message) + access_note(narrowed)};
}

bool is_codex_app_running() {
  for (const char* image : kCodexImages) {
    // tasklist exits with 0 even when its filter matches nothing, so findstr supplies the answer:
    // the pipeline's exit code is 0 only if a line names the image. A command that could not be
    // run counts as not found.
    std::string line = std::string("tasklist /FI \"IMAGENAME eq ") + image + "\" | findstr /I \"" + image + "\"";
    auto run = process_runner().run_command_line(line);
    if (run && run->exit_code == 0) return true;
  }
  return false;
}

Result<ConfigureResult> restart_codex_app(ConfigureResult result) {
  using namespace std::chrono;
  // An app that is not running is not started, and the result goes back unchanged.
  if (!is_codex_app_running()) return result;
  for (const char* image : kCodexImages) {
    auto run = process_runner().run_command_line(std::string("taskkill /F /T /IM \"") + image + "\"");
    // Only a failure to run taskkill counts. Its exit code is ignored because it is nonzero for
    // names in the list that have no process.
    if (!run) return err("重启 Codex App 失败：" + run.error());
  }
  const auto stopped_at = steady_clock::now();
  while (true) {
    // Whole seconds, rounded down: 5.9 s counts as 5 and still waits, so giving up takes at least
    // 6 s. The time is read before the process check, so the final verdict rests on a check made
    // after the limit.
    auto elapsed = duration_cast<seconds>(steady_clock::now() - stopped_at).count();
    bool running = is_codex_app_running();
    if (elapsed > 5) {
      if (running) return err("Codex App 正在运行，但无法完全关闭，请手动退出后重试。");
      break;
    }
    if (!running) break;
    std::this_thread::sleep_for(milliseconds(200));
  }
  // A further short pause between the last process being gone and the new start.
  std::this_thread::sleep_for(milliseconds(300));
  if (auto started = start_codex_app(); !started) return err("启动 Codex App 失败：" + started.error());
  result.message += " 已重启 Codex App。";
  return result;
}

}  // namespace qv::tools
