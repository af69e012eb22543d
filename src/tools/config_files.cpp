/*
 * Resolves a tool identifier to its configuration file and reads or replaces that file. Viewing
 * and saving both resolve the path and check the file first; saving then takes a backup before it
 * writes. The JSON and text writers share the same steps: make the parent folder, replace the file
 * whole, and put their own prefix on an error. The quoting helper touches no file and only renders
 * strings for TOML text.
 */
#include "tools/config_files.hpp"

#include <cstdio>

#include "support/fs.hpp"
#include "support/text.hpp"
#include "tools/file_ops.hpp"
#include "tools/programs.hpp"
#include "tools/targets.hpp"

namespace qv::tools {
namespace {

Status create_parent(const stdfs::path& path) {
  // A bare file name has no parent, so there is nothing to create and that counts as success.
  if (!path.has_parent_path()) return {};
  if (auto made = fs::create_directories(path.parent_path()); !made) return err("创建配置目录失败：" + made.error());
  return {};
}

}  // namespace

Result<ToolFile> tool_config_path(std::string_view tool) {
  const ToolTarget* target = find_target(tool);
  if (target == nullptr) return err(unknown_target_text(tool));
  auto path = home_file(*target->config);
  if (!path) return path.take_error();
  return ToolFile{std::move(*path), std::string(target->config->kind)};
}

std::string render_json_config(const json::Json& value) { return json::dump_pretty(value) + "\n"; }

Result<bool> write_json_config(const stdfs::path& path, const json::Json& value, bool with_bom, Access access) {
  if (auto made = create_parent(path); !made) return made.take_error();
  std::string rendered = render_json_config(value);
  // The mark goes in after rendering, so it is the first thing in the file and no part of the
  // JSON.
  if (with_bom) rendered.insert(0, text::kUtf8Bom);
  auto written = replace_file(path, rendered, access);
  if (!written) return err("写入 JSON 配置失败：" + written.error());
  return written;
}

Result<bool> write_text_config(const stdfs::path& path, std::string_view text, Access access) {
  if (auto made = create_parent(path); !made) return made.take_error();
  auto written = replace_file(path, text, access);
  if (!written) return err("写入配置失败：" + written.error());
  return written;
}

std::string toml_quote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test; as
    // unsigned they reach the last branch and UTF-8 text is copied unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

Result<ToolConfigView> view_tool_config(std::string_view tool) {
  auto file = tool_config_path(tool);
  if (!file) return file.take_error();
  if (auto checked = check_config_file(file->path); !checked) return checked.take_error();
  auto content = read_text_file(file->path);
  if (!content) {
    // Existence is asked only after the read failed, to tell a file that was not generated yet
    // from one that cannot be read.
    if (!path_exists(file->path)) return err("还没有配置文件，请先点击「一键配置」生成。");
    return err("读取配置文件失败：" + content.error());
  }
  return ToolConfigView{path_text(file->path), std::move(*content)};
}

Result<ToolConfigView> update_tool_config(std::string_view tool, std::string_view content) {
  auto file = tool_config_path(tool);
  if (!file) return file.take_error();
  if (auto checked = check_config_file(file->path); !checked) return checked.take_error();
  // The backup must precede the write, since the write replaces the whole file; if the backup
  // fails, the file stays as it was.
  auto backup = create_config_backup(file->path, file->kind);
  if (!backup) return backup.take_error();
  if (auto written = write_text_config(file->path, content); !written) return written.take_error();
  // Returns the text that was passed in; the file is not read again.
  return ToolConfigView{path_text(file->path), std::string(content)};
}

}  // namespace qv::tools
