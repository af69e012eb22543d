/*
 * Turns a target name into a winget or npm command line, runs it through the shell and returns any
 * failure as text for the user. install_tool first checks that the package manager is there. For
 * npm, npm_install_line checks the package name and both mirror addresses before joining them,
 * because they go into the line unquoted.
 */
#include "tools/install.hpp"

#include "build_settings.hpp"
#include "tools/programs.hpp"

namespace qv::tools {

bool is_safe_mirror_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return false;
  std::string_view rest = url.substr(kScheme.size());
  if (rest.empty() || rest.front() == '/' || rest.front() == '.' || rest.front() == '-') return false;
  for (char c : rest) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '~' || c == '/' || c == ':';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> npm_install_line(std::string_view package, std::string_view registry, std::string_view dist_url) {
  // A leading '-' would make npm read the name as an option. '@' and '/' are allowed for scoped
  // names with a tag, such as "@openai/codex@latest".
  if (package.empty() || package.front() == '-' ||
      package.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@/._-") !=
          std::string_view::npos) {
    return err("安装包名称不正确。");
  }
  // Both mirrors are build settings checked when the build is configured; a bad one is still
  // refused here because the line goes through the command interpreter.
  if (!is_safe_mirror_url(registry)) return err("npm 镜像地址不是有效的 https 地址，已停止安装。");
  if (!is_safe_mirror_url(dist_url)) return err("Node.js 镜像地址不是有效的 https 地址，已停止安装。");
  std::string line = "npm i -g " + std::string(package) + " --registry=" + std::string(registry) +
                     " --disturl=" + std::string(dist_url);
  return line;
}

Status install_tool(std::string_view tool) {
  if (tool == "node") {
    // Checked up front so that the user is told what to install instead of getting a shell error.
    if (!command_exists("winget")) {
      return err("未找到 winget。请先安装 App Installer，或手动安装 Node.js LTS 后重试。");
    }
    auto run =
        run_shell_command("winget install OpenJS.NodeJS.LTS --accept-package-agreements --accept-source-agreements");
    if (!run) return err("Node.js 安装失败（winget）：" + run.error());
    return {};
  }
  if (tool == "codex" || tool == "claude") {
    const bool codex = tool == "codex";
    const std::string name = codex ? "Codex CLI" : "Claude Code";
    if (!command_exists("npm")) return err("未检测到 npm。请先安装 Node.js，再安装 CLI 工具。");
    auto line = npm_install_line(codex ? "@openai/codex@latest" : "@anthropic-ai/claude-code@latest",
                                 build::kNpmRegistry, build::kNodeMirror);
    if (!line) return err(name + " 安装失败：" + line.error());
    auto run = run_shell_command(*line);
    if (!run) return err(name + " 安装失败：" + run.error());
    return {};
  }
  // A known target, but one that is not installed here, so it gets its own advice instead of the
  // unknown-target error below.
  if (tool == "codex_app") {
    return err("Codex App 无需通过 npm 安装，请直接使用「一键配置」写入本地配置。");
  }
  return err("未知安装目标：" + std::string(tool));
}

}  // namespace qv::tools
