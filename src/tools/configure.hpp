#pragma once
// The one-click configuration: Claude Code's settings.json and user environment variables,
// Codex's config.toml and auth.json, and the restart of a running Codex desktop app.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"
#include "tools/codex_toml.hpp"

namespace qv::tools {

struct ConfigureResult {
  std::string path;
  std::optional<std::string> backup_path;
  std::string message;
};

json::Ordered to_json(const ConfigureResult& r);

Result<ConfigureResult> configure_ai_tool(std::string_view tool, std::string_view api_base_url,
                                          std::string_view api_key);

// The ten entries of Claude Code's env, in the order they are set and exported.
struct EnvEntry {
  std::string name;
  std::string value;
};
std::vector<EnvEntry> claude_env_entries(std::string_view api_key, std::string_view base_url);

// settings.json with the gateway's entries merged into its "env" (and "language" added when
// missing); `content` is the file's text, nullopt when there is no file.
Result<json::Json> merge_claude_settings(const std::optional<std::string>& content, const std::vector<EnvEntry>& entries);
Result<ConfigureResult> configure_claude_code(std::string_view api_key, std::string_view base_url);

// What config.toml receives for this API key and API address ("{base URL}/v1"): the top-level
// model, model_provider and openai_base_url, and the six keys of [model_providers.quenvara].
CodexSettings codex_settings(std::string_view api_key, std::string_view api_address);
Result<ConfigureResult> configure_codex(std::string_view api_key, std::string_view base_url, std::string message);

bool is_codex_app_running();
Result<ConfigureResult> restart_codex_app(ConfigureResult result);

}  // namespace qv::tools
