/*
 * Checks the rules around backup records: which file names are accepted, what kind and time are
 * read from a name, how the metadata text is written and parsed, and which label is shown. The
 * name alone yields a kind and a time, while the metadata is a separate JSON text with its own
 * strict reader.
 */
#include <gtest/gtest.h>

#include "tools/backups.hpp"
#include "tools/codex_toml.hpp"
#include "tools/config_files.hpp"
#include "tools/environment.hpp"
#include "tools/install.hpp"

using namespace qv;
using namespace qv::tools;

TEST(BackupIds, ValidationKindsAndTimes) {
  // An id must be a bare file name: separators of either style, a drive prefix, and anything not
  // ending in lower-case ".bak" are refused with the same message.
  for (const char* bad : {"", ".", "..", ".bak\\", "..\\x.bak", "sub/claude-1.bak", "C:claude-1.bak",
                          "claude-1.BAK", "bak", "a\\b.bak", "/claude-1.bak"}) {
    auto r = validate_backup_id(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "备份文件名不正确。");
  }
  // The explicit length of 13 carries the NUL byte into the string; without it the text would end
  // at "claude-1" and be refused merely for its missing suffix.
  EXPECT_FALSE(validate_backup_id(std::string("claude-1\0.bak", 13)).ok());
  EXPECT_FALSE(validate_backup_id("claude-\xff.bak").ok());
  EXPECT_EQ(validate_backup_id("x.bak").value(), "x.bak");
  EXPECT_EQ(validate_backup_id(".bak").value(), ".bak");

  struct Case {
    const char* id;
    std::optional<std::string> kind;
    std::uint64_t created_at;
  };
  // The name splits at the last dash, so "codex-auth-5.bak" gives "codex-auth" and 5. A time that
  // is missing, not numeric or beyond 64 bits becomes 0 without losing the kind; a leading plus is
  // accepted.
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
  // Reading does not depend on field order and ignores unknown fields, whereas writing uses one
  // fixed order.
  auto ok = parse_backup_metadata(R"({"created_at": 7, "extra": [1], "original_path": "p", "label": "l"})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->label, "l");
  EXPECT_EQ(ok->created_at, 7u);
  struct Bad {
    const char* text;
    const char* starts;
  };
  // Unlike unknown fields, a repeated known field is an error, as is a time that is negative or
  // has a fraction.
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
    // Only the start is compared, leaving room for further detail such as a position after it.
    EXPECT_TRUE(r.error().starts_with(b.starts)) << r.error();
  }
}

// Matching is case-sensitive: "claude" has its own label, while "Claude" falls back to the general
// one. The kinds codex and codex-app share a label.
TEST(BackupLabels, ByKindOrMetadataLabel) {
  EXPECT_EQ(display_label("codex"), "主配置");
  EXPECT_EQ(display_label("codex-app"), "主配置");
  EXPECT_EQ(display_label("claude"), "Claude 配置");
  EXPECT_EQ(display_label("codex-auth"), "认证文件");
  EXPECT_EQ(display_label("Claude"), "配置文件");
}
