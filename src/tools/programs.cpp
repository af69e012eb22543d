/*
 * Runs command lines through process_runner() and turns the raw bytes that come back into text a
 * caller can show or parse. run_shell_command is the single way to the runner here:
 * first_output_line, find_command_paths and command_exists build on it. Its successful output is
 * still uncleaned, so the functions that pick lines pass it through non_empty_lines, which strips
 * escape sequences and trims. The rest resolves paths under the home folder and reads environment
 * values; nothing here keeps state between calls.
 */
#include "tools/programs.hpp"

#include "support/env.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"
#include "tools/process_runner.hpp"

namespace qv::tools {
namespace {

constexpr const char* kNothingUsable = "请确认 npm 可用后重试。";

// Decodes one character of valid UTF-8 at s[i]; returns its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  std::size_t len = text::utf8_sequence_length(s.substr(i));
  // A length of 0 becomes U+FFFD and a step of one byte, so the caller's loop advances on whatever
  // it is given.
  if (len == 0) {
    out = 0xFFFD;
    return 1;
  }
  auto b0 = static_cast<unsigned char>(s[i]);
  if (len == 1) {
    out = b0;
    return 1;
  }
  // The lead byte gives its low 5, 4 or 3 bits and each following byte 6 more. E4 B8 AD: 4, then
  // 0x138, then 0x4E2D.
  char32_t c = (len == 2) ? (b0 & 0x1F) : (len == 3) ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  out = c;
  return len;
}

// The pieces are views into s, which must outlive them. Empty pieces are kept: "a\n" gives "a" and
// "", and empty input gives one empty piece.
std::vector<std::string_view> split_lf(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      break;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Cleaned lines, each trimmed, empty ones dropped.
std::vector<std::string> non_empty_lines(std::string_view output) {
  // A named local, because the pieces below point into it.
  std::string cleaned = clean_console_output(output);
  std::vector<std::string> lines;
  for (auto piece : split_lf(cleaned)) {
    auto t = text::trim(piece);
    if (!t.empty()) lines.emplace_back(t);
  }
  return lines;
}

}  // namespace

std::string clean_console_output(std::string_view input) {
  std::string s = text::lossy_utf8(input);
  // Filtering works on code points, not bytes: 0x80 to 0x9F are control characters as code points
  // but also occur as bytes inside ordinary characters, such as the dash E2 80 94.
  std::vector<char32_t> cs;
  cs.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    i += decode_at(s, i, c);
    cs.push_back(c);
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < cs.size(); ++i) {
    char32_t c = cs[i];
    if (c == 0x1B) {
      if (i + 1 >= cs.size()) break;
      // The character after ESC is consumed whatever it is. In ESC [ 3 1 m r e d the inner loop
      // stops at m and "red" remains; a sequence with no end swallows the rest of the text.
      char32_t kind = cs[++i];
      if (kind == U']') {
        // Operating-system command: ends at BEL or at ESC followed by a backslash.
        bool prev_esc = false;
        while (++i < cs.size()) {
          char32_t d = cs[i];
          if (d == 0x07 || (prev_esc && d == U'\\')) break;
          prev_esc = d == 0x1B;
        }
      } else if (kind == U'[') {
        // Control sequence: ends at the first final byte 0x40..0x7E.
        while (++i < cs.size()) {
          if (cs[i] >= 0x40 && cs[i] <= 0x7E) break;
        }
      }
      continue;
    }
    // Carriage return falls here, so CRLF output ends up with plain line feeds.
    if (c < 0x20 && c != U'\t' && c != U'\n') continue;
    if (c >= 0x7F && c <= 0x9F) continue;
    text::append_utf8(out, c);
  }
  return out;
}


std::string failure_text(std::string_view output) {
  auto lines = non_empty_lines(output);
  if (lines.empty()) return kNothingUsable;
  // Six lines start at index 2 and keep the last four; four or fewer start at 0.
  std::size_t from = lines.size() > 4 ? lines.size() - 4 : 0;
  std::string joined;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

Result<std::string> run_shell_command(std::string_view line) {
  auto run = process_runner().run_command_line(line);
  if (!run) return run.take_error();
  // Standard error counts only when standard output has no bytes at all; a lone line feed there
  // already hides it.
  std::string output = text::lossy_utf8(run->out.empty() ? run->err : run->out);
  if (run->exit_code == 0) return output;
  return err(failure_text(output));
}

std::optional<std::string> first_output_line(std::string_view line) {
  auto output = run_shell_command(line);
  if (!output) return std::nullopt;
  auto lines = non_empty_lines(*output);
  if (lines.empty()) return std::nullopt;
  return lines.front();
}

// Callers append the name unquoted to a command line, so this check must come first. The allowed
// characters include no blank, quote, % or &, which keeps the name one literal word, and a leading
// "-" is refused.
bool is_plain_program_name(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> find_command_paths(std::string_view name) {
  std::vector<std::string> paths;
  if (!is_plain_program_name(name)) return paths;
  auto output = run_shell_command("where " + std::string(name));
  if (!output) return paths;
  for (auto& line : non_empty_lines(*output)) {
    bool seen = false;
    // Compared byte for byte, so two spellings of a path that differ in case both stay.
    for (const auto& p : paths) seen = seen || p == line;
    if (!seen) paths.push_back(std::move(line));
  }
  return paths;
}

bool command_exists(std::string_view name) {
  if (!is_plain_program_name(name)) return false;
  return run_shell_command("where " + std::string(name)).ok();
}

std::optional<std::string> env_value(const char* name) { return env::non_empty(name); }

// Both pieces must be relative: operator/ discards everything to its left when the right side is
// absolute.
Result<stdfs::path> home_dir(std::string_view dir, std::string_view file) {
  auto base = env::home_folder();
  if (!base) return err(kNoHomeText);
  return *base / fs::path_from_utf8(dir) / fs::path_from_utf8(file);
}

stdfs::path home_dir_or_current(std::string_view dir, std::string_view file) {
  return env::home_folder().value_or(stdfs::path(".")) / fs::path_from_utf8(dir) / fs::path_from_utf8(file);
}

std::string path_text(const stdfs::path& p) {
  // u8string gives char8_t, which does not convert to std::string, so the bytes are copied over.
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace qv::tools
