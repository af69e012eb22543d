#include <gtest/gtest.h>

#include "tools/backups.hpp"
#include "tools/codex_toml.hpp"
#include "tools/config_files.hpp"
#include "tools/environment.hpp"
#include "tools/install.hpp"

using namespace qv;
using namespace qv::tools;

TEST(TomlQuote, EscapesWhatABasicStringMust) {
  EXPECT_EQ(toml_quote("plain"), "\"plain\"");
  EXPECT_EQ(toml_quote("a\\b\"c"), "\"a\\\\b\\\"c\"");
  EXPECT_EQ(toml_quote("l1\nl2\r\t\b\f"), "\"l1\\nl2\\r\\t\\b\\f\"");
  EXPECT_EQ(toml_quote(std::string("x\x01y\x7f", 4)), "\"x\\u0001y\\u007F\"");
  EXPECT_EQ(toml_quote("中文"), "\"中文\"");
}

TEST(TomlLines, SplitJoinAndKeyRecognition) {
  EXPECT_EQ(split_toml_lines(""), std::vector<std::string>{});
  EXPECT_EQ(split_toml_lines("a\r\nb\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split_toml_lines("a\n\nb\rc"), (std::vector<std::string>{"a", "", "b\rc"}));
  EXPECT_EQ(join_toml_lines({"", "  a", "b", " "}), "a\nb\n");

  EXPECT_TRUE(line_sets_key("model = \"x\"", "model"));
  EXPECT_TRUE(line_sets_key("   model = 1", "model"));
  EXPECT_TRUE(line_sets_key("model=\"x\"", "model"));
  EXPECT_TRUE(line_sets_key("model  \t= 1", "model"));
  EXPECT_TRUE(line_sets_key("\"model\" = 1", "model"));
  EXPECT_TRUE(line_sets_key("'model' = 1", "model"));
  EXPECT_FALSE(line_sets_key("model_provider = 1", "model"));
  EXPECT_FALSE(line_sets_key("# model = 1", "model"));
  EXPECT_FALSE(line_sets_key("models = 1", "model"));
  EXPECT_FALSE(line_sets_key("\"model' = 1", "model"));

  EXPECT_TRUE(is_header_of("[model_providers.quenvara]", kCodexProviderTable));
  EXPECT_TRUE(is_header_of("  [ model_providers . quenvara ]  # ours", kCodexProviderTable));
  EXPECT_TRUE(is_header_of("[model_providers.\"quenvara\"]", kCodexProviderTable));
  EXPECT_FALSE(is_header_of("[\"model_providers.quenvara\"]", kCodexProviderTable));
  EXPECT_FALSE(is_header_of("[[model_providers.quenvara]]", kCodexProviderTable));
  EXPECT_FALSE(is_header_of("[model_providers.quenvara2]", kCodexProviderTable));
  EXPECT_FALSE(is_header_of("[model_providers.quenvara] x", kCodexProviderTable));
}

TEST(TomlLines, KeyLinesAndRemoval) {
  std::vector<TomlSetting> pairs = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  EXPECT_EQ(toml_lines(pairs, {"b"}), (std::vector<std::string>{"a = 1", "c = 3"}));
  std::vector<std::string> lines = {"env_key = 0", "[t]", "env_key = 1", "x = 1", "[u]", "env_key = 2"};
  EXPECT_EQ(remove_toml_keys(lines, 1, 4, {"env_key"}),
            (std::vector<std::string>{"env_key = 0", "[t]", "x = 1", "[u]", "env_key = 2"}));
}

namespace {
const std::string kAddr = "https://gw.example/v1";
const std::string kProviderBlock =
    "[model_providers.quenvara]\n"
    "name = \"Quenvara\"\n"
    "base_url = \"https://gw.example/v1\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = true\n"
    "experimental_bearer_token = \"sk-k\"\n"
    "supports_websockets = false\n";
const std::string kTopBlock =
    "model = \"gpt-5.5\"\n"
    "model_provider = \"quenvara\"\n"
    "openai_base_url = \"https://gw.example/v1\"\n";
}  // namespace

TEST(CodexConfigEdit, KeepsTheUserFileAroundTheGatewaySettings) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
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

TEST(CodexConfigEdit, OutsideTextCannotAddLines) {
  auto out = edit_codex_config("", "sk-a\"\nmodel = \"evil", "https://x\n[evil]/v1");
  auto lines = split_toml_lines(out);
  EXPECT_EQ(lines.size(), 11u) << out;
  EXPECT_NE(out.find("experimental_bearer_token = \"sk-a\\\"\\nmodel = \\\"evil\"\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\n[evil]"), std::string::npos);
}
