#pragma once
// Detection of Node.js, Claude Code, Codex CLI and the Codex desktop app.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace qv::tools {

struct ToolStatus {
  bool ok = false;
  bool installed = false;
  bool configured = false;
  std::vector<std::string> command_paths;
  std::string message;
};

struct EnvironmentStatus {
  ToolStatus node;
  ToolStatus claude;
  ToolStatus codex;
  ToolStatus codex_app;
};

json::Ordered to_json(const ToolStatus& s);
json::Ordered to_json(const EnvironmentStatus& s);

// The version in the first qualifying token of a line ("v20.11.1" gives 20.11.1), or nothing.
std::optional<std::string> version_in_line(std::string_view line);

// "{} --version", then "{} -v": the first version found.
std::optional<std::string> probe_version(std::string_view program);

ToolStatus detect_npm_cli_tool(std::string_view program, std::string_view package);

// Runs every probe one after another; blocking.
EnvironmentStatus detect_environment();

// What the command reports when the scan itself broke down.
EnvironmentStatus failed_environment();

}  // namespace qv::tools
