/*
 * Checks the fixed tables that describe which programs can be restarted and which files each
 * tool's configuration involves. The first test derives the expected start order from the listing
 * itself; the second compares each target's file kinds with a written-out table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/targets.hpp"

using namespace qv::tools;

namespace {
// Needs at least one piece, since it reads the element before the end.
std::string last_piece(const AppLocation& l) { return *(l.pieces.end() - 1); }
}  // namespace

TEST(ToolTargets, RestartTriesEveryProgramBeforeTheShortcutsAndListsEachLocationOnce) {
  auto listed = codex_app_locations();
  auto start = codex_app_start_order();
  ASSERT_EQ(start.size(), listed.size());
  std::vector<const AppLocation*> programs, shortcuts;
  // Both groups keep the listing's order, and addresses are stored so that the start order must
  // refer to the very entries of the listing.
  for (const auto& l : listed) (last_piece(l).ends_with(".lnk") ? shortcuts : programs).push_back(&l);
  std::vector<const AppLocation*> expected = programs;
  expected.insert(expected.end(), shortcuts.begin(), shortcuts.end());
  EXPECT_EQ(std::vector<const AppLocation*>(start.begin(), start.end()), expected);
  // The status lists the shortcuts third and fourth, before the other programs.
  EXPECT_EQ(last_piece(listed[2]), "Codex.lnk");
  EXPECT_EQ(last_piece(listed[3]), "Codex.lnk");
}

TEST(ToolTargets, EachToolsFilesAndBackupKinds) {
  struct Case {
    const char* id;
    const FileKind* config;
    // Both codex targets own codex-app too, though it is not among the saved kinds.
    std::vector<std::string_view> saved, owned;
  };
  const Case cases[] = {
      {"claude", &kClaudeSettings, {"claude"}, {"claude"}},
      {"codex", &kCodexConfig, {"codex", "codex-auth"}, {"codex", "codex-app", "codex-auth"}},
      {"codex_app", &kCodexAppConfig, {"codex", "codex-auth"}, {"codex", "codex-app", "codex-auth"}},
  };
  auto kinds = [](std::span<const FileKind* const> files) {
    std::vector<std::string_view> out;
    for (const FileKind* f : files) out.push_back(f->kind);
    return out;
  };
  for (const auto& c : cases) {
    const ToolTarget* t = find_target(c.id);
    ASSERT_NE(t, nullptr) << c.id;
    EXPECT_EQ(t->config, c.config) << c.id;
    EXPECT_EQ(kinds(t->saved), c.saved) << c.id;
    EXPECT_EQ(kinds(t->owned), c.owned) << c.id;
  }
  EXPECT_EQ(find_target("node"), nullptr) << "node has no configuration file";
  EXPECT_EQ(unknown_target_text("x"), "未知配置目标：x");
}
