/*
 * Checks the text helpers behind tool setup: picking a version out of program output, editing a
 * TOML config line by line, naming and describing backups, building an npm command and printing
 * JSON. Each test passes literal text in and compares the returned text or error, so the tests
 * share only constants and can run in any order. The lower-level TOML tests come first, because
 * the expected output of edit_codex_config relies on the same quoting, key matching and header
 * matching. Table rows print their name or input on failure, which identifies the broken row.
 */
#include <gtest/gtest.h>

#include "tools/backups.hpp"
#include "tools/codex_toml.hpp"
#include "tools/config_files.hpp"
#include "tools/environment.hpp"
#include "tools/install.hpp"

using namespace qv;
using namespace qv::tools;

// A token qualifies when it starts with a digit, after at most one "v", and has a dot in its
// number. In "(12) 3.4" the 12 has no dot, so the search goes on to 3.4. "vv1.2" fails because
// only one "v" is dropped.
TEST(VersionInLine, FindsTheFirstQualifyingToken) {
  struct Case {
    const char* line;
    std::optional<std::string> version;
  };
  // Commas, semicolons, quotes, brackets and the ideographic space U+3000 end a token, but a slash
  // does not, so "1.2/3" stays whole and is refused. Pre-release and build suffixes are kept as
  // part of the version.
  const Case cases[] = {
      {"v20.11.1", "20.11.1"},
      {"codex-cli 0.45.0", "0.45.0"},
      {"2.0.14 (Claude Code)", "2.0.14"},
      {"tool 1.2.3-beta+build", "1.2.3-beta+build"},
      {"version: 12", std::nullopt},
      {"1.2/3", std::nullopt},
      {"v", std::nullopt},
      {"node,v18.0.0;", "18.0.0"},
      {"\"9.8.7\"", "9.8.7"},
      {"版本\u30001.0.0", "1.0.0"},
      {"(12) 3.4", "3.4"},
      {"vv1.2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(version_in_line(c.line), c.version) << c.line;
}

// The expected strings are escaped twice, once for C++ and once for TOML: "\\n" here means a
// backslash and an n in the output, not a line break.
TEST(TomlQuote, EscapesWhatABasicStringMust) {
  EXPECT_EQ(toml_quote("plain"), "\"plain\"");
  EXPECT_EQ(toml_quote("a\\b\"c"), "\"a\\\\b\\\"c\"");
  EXPECT_EQ(toml_quote("l1\nl2\r\t\b\f"), "\"l1\\nl2\\r\\t\\b\\f\"");
  EXPECT_EQ(toml_quote(std::string("x\x01y\x7f", 4)), "\"x\\u0001y\\u007F\"");
  EXPECT_EQ(toml_quote("中文"), "\"中文\"");
}

TEST(TomlLines, SplitJoinAndKeyRecognition) {
  EXPECT_EQ(split_toml_lines(""), std::vector<std::string>{});
  // A final line feed ends the last line and does not open an empty one. A carriage return is
  // dropped only in front of a line feed, so "b\rc" in the next check stays one line.
  EXPECT_EQ(split_toml_lines("a\r\nb\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split_toml_lines("a\n\nb\rc"), (std::vector<std::string>{"a", "", "b\rc"}));
  // Joining trims blank space at both ends of the whole text, including the indent of the first
  // line with content, and then ends it with exactly one line feed.
  EXPECT_EQ(join_toml_lines({"", "  a", "b", " "}), "a\nb\n");

  EXPECT_TRUE(line_sets_key("model = \"x\"", "model"));
  EXPECT_TRUE(line_sets_key("   model = 1", "model"));
  EXPECT_TRUE(line_sets_key("model=\"x\"", "model"));
  EXPECT_TRUE(line_sets_key("model  \t= 1", "model"));
  // TOML allows a key to be bare or in either kind of quotes, and these forms name the same key.
  // Missing one would leave the old line in place and add a second setting, which TOML rejects as
  // a duplicate.
  EXPECT_TRUE(line_sets_key("\"model\" = 1", "model"));
  EXPECT_TRUE(line_sets_key("'model' = 1", "model"));
  EXPECT_FALSE(line_sets_key("model_provider = 1", "model"));
  EXPECT_FALSE(line_sets_key("# model = 1", "model"));
  EXPECT_FALSE(line_sets_key("models = 1", "model"));
  // The opening and closing quotes must be the same character.
  EXPECT_FALSE(line_sets_key("\"model' = 1", "model"));

  EXPECT_TRUE(is_header_of("[model_providers.quenvara]", kCodexProviderTable));
  // Spaces around the brackets and the dot, and a trailing comment, do not change which table a
  // header names.
  EXPECT_TRUE(is_header_of("  [ model_providers . quenvara ]  # ours", kCodexProviderTable));
  EXPECT_TRUE(is_header_of("[model_providers.\"quenvara\"]", kCodexProviderTable));
  // Quotes around the whole path make it a single key that contains a dot, not a table inside
  // another. The next line's double brackets open an array of tables, which is also something
  // else.
  EXPECT_FALSE(is_header_of("[\"model_providers.quenvara\"]", kCodexProviderTable));
  EXPECT_FALSE(is_header_of("[[model_providers.quenvara]]", kCodexProviderTable));
  EXPECT_FALSE(is_header_of("[model_providers.quenvara2]", kCodexProviderTable));
  EXPECT_FALSE(is_header_of("[model_providers.quenvara] x", kCodexProviderTable));
}

TEST(TomlLines, KeyLinesAndRemoval) {
  std::vector<TomlSetting> pairs = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  EXPECT_EQ(toml_lines(pairs, {"b"}), (std::vector<std::string>{"a = 1", "c = 3"}));
  std::vector<std::string> lines = {"env_key = 0", "[t]", "env_key = 1", "x = 1", "[u]", "env_key = 2"};
  // The bounds 1 and 4 are the positions of [t] and [u], so only the env_key at index 2 goes.
  // Those at 0 and 5 lie outside the range and belong to other parts of the file.
  EXPECT_EQ(remove_toml_keys(lines, 1, 4, {"env_key"}),
            (std::vector<std::string>{"env_key = 0", "[t]", "x = 1", "[u]", "env_key = 2"}));
}

namespace {
const std::string kAddr = "https://gw.example/v1";
// Keys are in the order the editor writes them for a new table; the values match the "sk-k" token
// and kAddr passed by the table test.
const std::string kProviderBlock =
    "[model_providers.quenvara]\n"
    "name = \"Quenvara\"\n"
    "base_url = \"https://gw.example/v1\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = true\n"
    "experimental_bearer_token = \"sk-k\"\n"
    "supports_websockets = false\n";
// These keys must stand before the first table header, since TOML assigns a key that follows a
// header to that table.
const std::string kTopBlock =
    "model = \"gpt-5.5\"\n"
    "model_provider = \"quenvara\"\n"
    "openai_base_url = \"https://gw.example/v1\"\n";
}  // namespace

// The editor changes a known key where it stands, adds the missing ones, and leaves other keys and
// comments alone. Every expected text uses plain line feeds, even when the input had CRLF.
TEST(CodexConfigEdit, KeepsTheUserFileAroundTheGatewaySettings) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // In the env_key row the provider table already has base_url, so that line is replaced in place,
  // while the five missing keys go in just before [other], after the table's own blank line. The
  // TOP and KEEP entries survive because removal is limited to the provider table. In the last row
  // the header keeps its odd spacing and comment, but the quoted "wire_api" key is rewritten in
  // bare form.
  const Case cases[] = {
      {"empty", "", kTopBlock + "\n" + kProviderBlock},
      {"blank lines only", "\n \r\n", kTopBlock + "\n" + kProviderBlock},
      {"no table: top keys appended, table after one blank line",
       "# mine\nmodel = \"o3\"\nother = 1\n",
       "# mine\nmodel = \"gpt-5.5\"\nother = 1\nmodel_provider = \"quenvara\"\n"
       "openai_base_url = \"https://gw.example/v1\"\n\n" + kProviderBlock},
      {"top keys before the first table; model inside a table stays",
       "model = \"o3\"\n[profiles.fast]\nmodel = \"o4-mini\"\n",
       "model = \"gpt-5.5\"\nmodel_provider = \"quenvara\"\nopenai_base_url = \"https://gw.example/v1\"\n"
       "[profiles.fast]\nmodel = \"o4-mini\"\n\n" + kProviderBlock},
      {"model only inside a table: the top-level one is still written",
       "[profiles.fast]\nmodel = \"o4-mini\"\n",
       kTopBlock + "[profiles.fast]\nmodel = \"o4-mini\"\n\n" + kProviderBlock},
      {"existing provider table edited in place, env_key removed only there",
       "env_key = \"TOP\"\r\n\r\n[model_providers.quenvara]\r\nbase_url = \"old\"\r\nenv_key = \"QV_KEY\"\r\n"
       "custom = 1\r\n\r\n[other]\r\nenv_key = \"KEEP\"\r\n",
       "env_key = \"TOP\"\n\n" + kTopBlock +
           "[model_providers.quenvara]\nbase_url = \"https://gw.example/v1\"\ncustom = 1\n\n"
           "name = \"Quenvara\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n"
           "experimental_bearer_token = \"sk-k\"\nsupports_websockets = false\n[other]\nenv_key = \"KEEP\"\n"},
      {"provider table at the end, keys written in other forms",
       "model=\"x\"\n[ model_providers.quenvara ] # gateway\nname=\"old\"\n\"wire_api\" = \"chat\"\n",
       "model = \"gpt-5.5\"\nmodel_provider = \"quenvara\"\nopenai_base_url = \"https://gw.example/v1\"\n"
       "[ model_providers.quenvara ] # gateway\nname = \"Quenvara\"\nwire_api = \"responses\"\n"
       "base_url = \"https://gw.example/v1\"\nrequires_openai_auth = true\n"
       "experimental_bearer_token = \"sk-k\"\nsupports_websockets = false\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(edit_codex_config(c.input, "sk-k", kAddr), c.expected) << c.name;
}

// The token and the address come from outside, and both carry a line break here. Quoting must turn
// it into the two characters \n, or the rest of the value would become a TOML line of its own.
TEST(CodexConfigEdit, OutsideTextCannotAddLines) {
  auto out = edit_codex_config("", "sk-a\"\nmodel = \"evil", "https://x\n[evil]/v1");
  auto lines = split_toml_lines(out);
  // Three top-level lines, one blank line and seven provider lines make 11, the same as for
  // ordinary values. One raw line break in either value would raise the count.
  EXPECT_EQ(lines.size(), 11u) << out;
  EXPECT_NE(out.find("experimental_bearer_token = \"sk-a\\\"\\nmodel = \\\"evil\"\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\n[evil]"), std::string::npos);
}

TEST(BackupIds, ValidationKindsAndTimes) {
  // An id has to be a plain file name with a lowercase .bak ending: path separators, a drive
  // prefix and a different case are refused.
  for (const char* bad : {"", ".", "..", ".bak\\", "..\\x.bak", "sub/claude-1.bak", "C:claude-1.bak",
                          "claude-1.BAK", "bak", "a\\b.bak", "/claude-1.bak"}) {
    auto r = validate_backup_id(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "备份文件名不正确。");
  }
  // The length 13 keeps the NUL inside the string; without it the text would stop at "claude-1"
  // and fail merely for lacking .bak. The next check uses a byte that is not valid UTF-8.
  EXPECT_FALSE(validate_backup_id(std::string("claude-1\0.bak", 13)).ok());
  EXPECT_FALSE(validate_backup_id("claude-\xff.bak").ok());
  EXPECT_EQ(validate_backup_id("x.bak").value(), "x.bak");
  EXPECT_EQ(validate_backup_id(".bak").value(), ".bak");

  struct Case {
    const char* id;
    std::optional<std::string> kind;
    std::uint64_t created_at;
  };
  // Longer kinds must win over shorter ones: "codex-auth-5.bak" also begins with "codex-" but
  // belongs to codex-auth. A time that is missing, not numeric or too large reads as 0 without
  // losing the kind. The last two rows sit on either side of the largest 64-bit value,
  // 18446744073709551615.
  const Case cases[] = {
      {"codex-auth-5.bak", "codex-auth", 5},
      {"codex-app-5.bak", "codex-app", 5},
      {"codex-5.bak", "codex", 5},
      {"codex-.bak", "codex", 0},
      {"codex.bak", std::nullopt, 0},
      {"claude-5.bak.meta.json", std::nullopt, 0},
      {"claude-+17.bak", "claude", 17},
      {"claude-+.bak", "claude", 0},
      {"claude-abc.bak", "claude", 0},
      {"claude-18446744073709551615.bak", "claude", 18446744073709551615ull},
      {"claude-18446744073709551616.bak", "claude", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup_kind_of_id(c.id), c.kind) << c.id;
    EXPECT_EQ(created_at_from_id(c.id), c.created_at) << c.id;
  }
}

TEST(BackupMetadata, WrittenInFieldOrderAndReadStrictly) {
  EXPECT_EQ(render_backup_metadata({"codex", "/h/.codex/config.toml", 42}),
            "{\n  \"label\": \"codex\",\n  \"original_path\": \"/h/.codex/config.toml\",\n  \"created_at\": 42\n}\n");
  // Field order does not matter when reading, and an unknown field such as "extra" is ignored.
  auto ok = parse_backup_metadata(R"({"created_at": 7, "extra": [1], "original_path": "p", "label": "l"})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->label, "l");
  EXPECT_EQ(ok->created_at, 7u);
  struct Bad {
    const char* text;
    const char* starts;
  };
  // Numbers are not converted: -1 and 1.5 are refused for created_at, and 3 is refused for a
  // label. A repeated field is an error too, so neither value silently wins. The empty prefix in
  // the last row accepts any message and only requires that parsing fails.
  const Bad bad[] = {
      {R"({"label": "l", "original_path": "p"})", "missing field `created_at`"},
      {R"({"label": "l", "original_path": "p", "created_at": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"label": "l", "original_path": "p", "created_at": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"label": 3, "original_path": "p", "created_at": 1})", "invalid type: integer `3`, expected a string"},
      {R"({"label": "a", "label": "b", "original_path": "p", "created_at": 1})", "duplicate field `label`"},
      {"[]", "invalid type: sequence, expected struct ConfigBackupMetadata"},
      {"{", ""},
  };
  for (const auto& b : bad) {
    auto r = parse_backup_metadata(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_TRUE(r.error().starts_with(b.starts)) << r.error();
  }
}

// Kinds are matched with their exact case, so "Claude" falls through to the general label. codex
// and codex-app share one label.
TEST(BackupLabels, ByKindOrMetadataLabel) {
  EXPECT_EQ(display_label("codex"), "主配置");
  EXPECT_EQ(display_label("codex-app"), "主配置");
  EXPECT_EQ(display_label("claude"), "Claude 配置");
  EXPECT_EQ(display_label("codex-auth"), "认证文件");
  EXPECT_EQ(display_label("Claude"), "配置文件");
}

// The command is built only when both addresses pass the check, and the error says which of the
// two was at fault.
TEST(NpmInstallLine, AlwaysCarriesBothSafeMirrors) {
  EXPECT_EQ(npm_install_line("@openai/codex@latest", "", "https://nodejs.example/dist").error(),
            "npm 镜像地址不是有效的 https 地址，已停止安装。");
  EXPECT_EQ(npm_install_line("@openai/codex@latest", "https://registry.example.com/", "").error(),
            "Node.js 镜像地址不是有效的 https 地址，已停止安装。");
  EXPECT_EQ(npm_install_line("@openai/codex@latest", "https://registry.example.com/", "https://nodejs.example/dist")
                .value(),
            "npm i -g @openai/codex@latest --registry=https://registry.example.com/ "
            "--disturl=https://nodejs.example/dist");
  // Most of these would mean something to a shell, such as &, ;, |, $( ) and %PATH%; the others
  // have the wrong scheme, no host or a host that starts with a hyphen. Each is tried in both
  // address positions, so a check dropped from one of them shows up.
  for (const char* bad : {"http://registry.example.com", "https://", "https://a b", "https://x.com/&calc",
                          "https://x.com/;rm", "https://x.com/$(id)", "https://x.com/%PATH%", "https://x.com/\"",
                          "https://x.com/|y", "https://x.com/^", "https://-x", "ftp://x"}) {
    EXPECT_FALSE(is_safe_mirror_url(bad)) << bad;
    EXPECT_FALSE(npm_install_line("@openai/codex@latest", bad, "https://nodejs.example/dist").ok()) << bad;
    EXPECT_FALSE(npm_install_line("@openai/codex@latest", "https://registry.example.com/", bad).ok()) << bad;
  }
  // The package name goes into the same command line, so it is checked as well.
  EXPECT_FALSE(
      npm_install_line("@openai/codex@latest && calc", "https://registry.example.com/", "https://nodejs.example/dist")
          .ok());
}

TEST(JsonConfig, SortedTwoSpaceIndentAndOneFinalLineFeed) {
  // Keys sort by character code, which puts "A" before "a". Empty objects and arrays stay on one
  // line, and Chinese text is not escaped.
  auto value = json::parse_json(R"({"b": 1, "a": {}, "c": [], "d": ["中", 1.5], "A": null})").value();
  EXPECT_EQ(render_json_config(value),
            "{\n  \"A\": null,\n  \"a\": {},\n  \"b\": 1,\n  \"c\": [],\n  \"d\": [\n    \"中\",\n    1.5\n  ]\n}\n");
}
