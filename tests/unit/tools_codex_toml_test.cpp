/*
 * Pins down how a Codex configuration in TOML is quoted and edited so that it points at the
 * gateway. Inputs go through edit, which calls edit_codex_config with one fixed pair of key and
 * address and folds the result into an Edited: either the complete new file or the refusal text.
 * Expected files are put together from the shared blocks kTopBlock, kProviderKeys and
 * kProviderBlock. One table covers edits and refusals caused by the file's shape, a second covers
 * text refused before any edit, and the last test passes settings that contain quotes and line
 * feeds.
 */
#include <gtest/gtest.h>

#include "support/text.hpp"
#include "tools/backups.hpp"
#include "tools/codex_toml.hpp"
#include "tools/config_files.hpp"
#include "tools/configure.hpp"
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

namespace {
const std::string kAddr = "https://gw.example/v1";
// The order matters: keys the provider table lacks are appended in this sequence, while those it
// already has stay at their own place. The bearer token must match the one edit passes in.
const std::string kProviderKeys =
    "name = \"Quenvara\"\n"
    "base_url = \"https://gw.example/v1\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = true\n"
    "experimental_bearer_token = \"sk-k\"\n"
    "supports_websockets = false\n";
// Built from kProviderKeys during initialisation, which works because constants in one source file
// are initialised in the order they are defined.
const std::string kProviderBlock = "[model_providers.quenvara]\n" + kProviderKeys;
// Has no blank line at its end, because an existing header may follow it directly; cases that
// append kProviderBlock add the separating line feed themselves.
const std::string kTopBlock =
    "model = \"gpt-5.5\"\n"
    "model_provider = \"quenvara\"\n"
    "openai_base_url = \"https://gw.example/v1\"\n";
// The UTF-8 byte-order mark. It has to remain the first three bytes of an edited file, so new top
// keys go after it.
const std::string kBom = "\xEF\xBB\xBF";

// Expects text with bare line feeds: a carriage return already there would be kept and a second
// one added before the line feed.
std::string crlf(std::string_view lf) {
  std::string out;
  for (char c : lf) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string table_refused(std::string_view name) {
  return "Codex 配置中的 " + std::string(name) + " 写成了表或点号键，无法自动修改，请改成单个值后重试。";
}
// Here the name tells at which level the shape blocks the edit: model_providers when the whole
// collection is an inline table or an array of tables, model_providers.quenvara when only that
// entry is written in such a form or with dotted keys.
std::string provider_refused(std::string_view name) {
  return "Codex 配置中的 " + std::string(name) +
         " 写法无法自动修改（内联表、表数组或点号键），请改用 [model_providers.quenvara] 表头后重试。";
}

// The file written, or the refusal.
struct Edited {
  // Part of the comparison, so a refusal never equals a written file even if both carry the same
  // text.
  bool written;
  std::string text;
  bool operator==(const Edited&) const = default;
};
Edited written(std::string text) { return {true, std::move(text)}; }
Edited refused(std::string text) { return {false, std::move(text)}; }
// Lives in the same namespace as Edited so that GoogleTest finds it by argument-dependent lookup
// and prints a failed comparison as readable text.
std::ostream& operator<<(std::ostream& os, const Edited& e) {
  return os << (e.written ? "written:\n" : "refused: ") << e.text;
}

Edited edit(std::string_view input) {
  auto r = edit_codex_config(input, codex_settings("sk-k", kAddr));
  return r ? written(*r) : refused(r.error());
}
}  // namespace

TEST(CodexConfigEdit, KeepsEveryByteAroundTheGatewaySettings) {
  struct Case {
    const char* name;
    std::string input;
    Edited expected;
  };
  // A managed key that exists has its value replaced in place and keeps its spelling, spacing and
  // trailing comment; a missing top key goes after the last top-level value, before the first
  // header. With model = "o3" followed by other = 1, model changes on its own line, and
  // model_provider and openai_base_url come after other. Missing provider keys go after the last
  // value of their table, ahead of blank lines and comments that precede the next header; env_key
  // is removed there only. Without a provider header, the whole block is appended after one blank
  // line.
  const Case cases[] = {
      {"empty", "", written(kTopBlock + "\n" + kProviderBlock)},
      {"blank lines only", "\n \r\n", written("\n \r\n" + kTopBlock + "\n" + kProviderBlock)},
      {"no final line feed", "x = 1", written("x = 1\n" + kTopBlock + "\n" + kProviderBlock)},
      {"no table: top keys after the last value, table after one blank line",
       "# mine\nmodel = \"o3\"\nother = 1\n",
       written("# mine\nmodel = \"gpt-5.5\"\nother = 1\nmodel_provider = \"quenvara\"\n"
               "openai_base_url = \"https://gw.example/v1\"\n\n" + kProviderBlock)},
      {"top keys before the first table; model inside a table stays",
       "model = \"o3\"\n[profiles.fast]\nmodel = \"o4-mini\"\n",
       written("model = \"gpt-5.5\"\nmodel_provider = \"quenvara\"\nopenai_base_url = \"https://gw.example/v1\"\n"
               "[profiles.fast]\nmodel = \"o4-mini\"\n\n" + kProviderBlock)},
      {"model only inside a table: the top-level one is still written",
       "[profiles.fast]\nmodel = \"o4-mini\"\n",
       written(kTopBlock + "[profiles.fast]\nmodel = \"o4-mini\"\n\n" + kProviderBlock)},
      {"a multi-line array with an inner line starting with [",
       "matrix = [\n  [1, 2],\n]\n[tui]\nx = 1\n",
       written("matrix = [\n  [1, 2],\n]\n" + kTopBlock + "[tui]\nx = 1\n\n" + kProviderBlock)},
      {"a managed key with a multi-line value is replaced whole",
       "model = \"\"\"\no3\n\"\"\"\nother = 1\n",
       written("model = \"gpt-5.5\"\nother = 1\nmodel_provider = \"quenvara\"\n"
               "openai_base_url = \"https://gw.example/v1\"\n\n" + kProviderBlock)},
      {"a multi-line base_url array in the provider table",
       "[model_providers.quenvara]\nbase_url = [\n  \"a\",\n  \"b\",\n]\nname = \"Mine\"\n",
       written(kTopBlock + "[model_providers.quenvara]\nbase_url = \"https://gw.example/v1\"\nname = \"Quenvara\"\n"
               "wire_api = \"responses\"\nrequires_openai_auth = true\nexperimental_bearer_token = \"sk-k\"\n"
               "supports_websockets = false\n")},
      {"key lines and headers inside a multi-line basic string",
       "instructions = \"\"\"\nmodel = \"keep this line\"\n[model_providers.quenvara]\nenv_key = \"X\"\n\"\"\"\n",
       written("instructions = \"\"\"\nmodel = \"keep this line\"\n[model_providers.quenvara]\nenv_key = \"X\"\n\"\"\"\n" +
               kTopBlock + "\n" + kProviderBlock)},
      {"key lines and headers inside a multi-line literal string",
       "prompt = '''\n[tui]\n  model = 'x'\n'''\n[tui]\nmodel = \"tui's\"\n",
       written("prompt = '''\n[tui]\n  model = 'x'\n'''\n" + kTopBlock + "[tui]\nmodel = \"tui's\"\n\n" +
               kProviderBlock)},
      {"escaped quotes do not end a string",
       "note = \"say \\\"model = x\\\" [t]\"\nmodel = 'o3' # mine\nml = \"\"\"a \\\"\"\"\n[t]\n\"\"\"\n",
       written("note = \"say \\\"model = x\\\" [t]\"\nmodel = \"gpt-5.5\" # mine\nml = \"\"\"a \\\"\"\"\n[t]\n\"\"\"\n"
               "model_provider = \"quenvara\"\nopenai_base_url = \"https://gw.example/v1\"\n\n" + kProviderBlock)},
      {"a letter beyond ASCII after a line-ending backslash", "a = \"\"\"x\\\n  é\"\"\"\n",
       written("a = \"\"\"x\\\n  é\"\"\"\n" + kTopBlock + "\n" + kProviderBlock)},
      {"managed values of another type, a quoted key",
       "\"model\" = { id = \"o3\" }\nmodel_provider = 7\n",
       written("\"model\" = \"gpt-5.5\"\nmodel_provider = \"quenvara\"\nopenai_base_url = \"https://gw.example/v1\"\n\n" +
               kProviderBlock)},
      {"CR LF kept; env_key removed only in the provider table",
       crlf("# mine\nmodel = \"o3\"\nenv_key = \"TOP\"\n\n[model_providers.quenvara]\nbase_url = \"old\"\n"
            "env_key = \"QV_KEY\"\ncustom = 1\n\n[other]\nenv_key = \"KEEP\"\n"),
       written(crlf("# mine\nmodel = \"gpt-5.5\"\nenv_key = \"TOP\"\nmodel_provider = \"quenvara\"\n"
                    "openai_base_url = \"https://gw.example/v1\"\n\n[model_providers.quenvara]\n"
                    "base_url = \"https://gw.example/v1\"\ncustom = 1\nname = \"Quenvara\"\nwire_api = \"responses\"\n"
                    "requires_openai_auth = true\nexperimental_bearer_token = \"sk-k\"\nsupports_websockets = false\n"
                    "\n[other]\nenv_key = \"KEEP\"\n"))},
      {"header with blanks, quotes and a comment; keys in other forms",
       "model=\"x\"\n[ model_providers . \"quenvara\" ] # gateway\nname=\"old\"\n\"wire_api\" = \"chat\"\n\n"
       "# other tables\n[other]\n",
       written("model=\"gpt-5.5\"\nmodel_provider = \"quenvara\"\nopenai_base_url = \"https://gw.example/v1\"\n"
               "[ model_providers . \"quenvara\" ] # gateway\nname=\"Quenvara\"\n\"wire_api\" = \"responses\"\n"
               "base_url = \"https://gw.example/v1\"\nrequires_openai_auth = true\n"
               "experimental_bearer_token = \"sk-k\"\nsupports_websockets = false\n\n# other tables\n[other]\n")},
      {"provider header as the last line, without a line feed", "[model_providers.quenvara] # c",
       written(kTopBlock + "[model_providers.quenvara] # c\n" + kProviderKeys)},
      {"env_key with a multi-line value and a comment goes whole; a sub-table ends the table",
       "[model_providers.quenvara]\nname = \"x\"\nenv_key = \"\"\"\nK\n\"\"\" # old\n"
       "[model_providers.quenvara.http_headers]\nA = \"b\"\n",
       written(kTopBlock + "[model_providers.quenvara]\nname = \"Quenvara\"\nbase_url = \"https://gw.example/v1\"\n"
               "wire_api = \"responses\"\nrequires_openai_auth = true\nexperimental_bearer_token = \"sk-k\"\n"
               "supports_websockets = false\n[model_providers.quenvara.http_headers]\nA = \"b\"\n")},
      {"provider made only by its sub-table: its own header is added",
       "[model_providers.quenvara.http_headers]\nX = \"1\"\n",
       written(kTopBlock + "[model_providers.quenvara.http_headers]\nX = \"1\"\n\n" + kProviderBlock)},
      {"another provider written with dotted keys", "model_providers.other.name = \"x\"\n",
       written("model_providers.other.name = \"x\"\n" + kTopBlock + "\n" + kProviderBlock)},
      {"byte-order mark before model", kBom + "model = \"o3\"\n",
       written(kBom + "model = \"gpt-5.5\"\nmodel_provider = \"quenvara\"\nopenai_base_url = \"https://gw.example/v1\"\n\n" +
               kProviderBlock)},
      {"byte-order mark before a header", kBom + "[tui]\nx = 1\n",
       written(kBom + kTopBlock + "[tui]\nx = 1\n\n" + kProviderBlock)},

      {"provider with dotted keys", "model_providers.quenvara.name = \"Mine\"\n",
       refused(provider_refused("model_providers.quenvara"))},
      {"provider with dotted keys under [model_providers]", "[model_providers]\nquenvara.name = \"Mine\"\n",
       refused(provider_refused("model_providers.quenvara"))},
      {"providers as an inline table", "model_providers = { quenvara = { name = \"x\" } }\n",
       refused(provider_refused("model_providers"))},
      {"providers as an inline table holding another provider only", "model_providers = { other = { name = \"x\" } }\n",
       refused(provider_refused("model_providers"))},
      {"provider as an inline table", "[model_providers]\nquenvara = { name = \"x\" }\n",
       refused(provider_refused("model_providers.quenvara"))},
      {"provider as an array of tables", "[[model_providers.quenvara]]\nname = \"x\"\n",
       refused(provider_refused("model_providers.quenvara"))},
      {"providers as an array of tables", "[[model_providers]]\nname = \"x\"\n",
       refused(provider_refused("model_providers"))},
      {"model as a dotted key", "model.x = 1\n", refused(table_refused("model"))},
      {"model as a table", "[model]\nx = 1\n", refused(table_refused("model"))},
      {"a provider key as a dotted key", "[model_providers.quenvara]\nname.first = \"x\"\n",
       refused(table_refused("model_providers.quenvara.name"))},

  };
  for (const auto& c : cases) EXPECT_EQ(edit(c.input), c.expected) << c.name;
}

// What the parser does not read is refused as it is: once edited, Codex's reading of it could
// not be confirmed. Shapes of the public TOML test suite, invalid ones and valid ones beyond the
// parser's limits.
TEST(CodexConfigEdit, RefusesWhatDoesNotReadAsToml) {
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string input;
  };
  // Some rows are valid TOML that exceeds a limit, others break the syntax or define a name twice.
  // Several put a header-like line inside a multi-line string or array after the offending value,
  // so an edit that carried on by scanning lines could take it for a real table. The row with 1001
  // dots has them in a comment, so the limit on dots applies there too.
  const Case cases[] = {
      {"a float beyond the double range before a multi-line string", "a = 1e400\ns = \"\"\"\n[x]\n\"\"\"\n"},
      {"a float beyond the double range before an array of arrays", "a = 1e400\nx = [\n  [1],\n]\n"},
      {"arrays nested 300 deep", "a = " + repeat("[", 300) + repeat("]", 300) + "\n"},
      {"inline tables nested 300 deep", "a = " + repeat("{b = ", 300) + "1" + repeat("}", 300) + "\n"},
      {"a dotted key of 200000 parts (the parser would exhaust the stack)", "a" + repeat(".a", 200000) + " = 1\n"},
      {"1001 dots in a comment", "# " + repeat(".", 1001) + "\nm = 1\n"},
      {"text after a value", "model = \"o3\" junk\ns = \"\"\"\n[tui]\n\"\"\"\n"},
      {"a repeated key", "model = \"o3\"\nmodel = \"dup\"\n"},
      {"a table defined twice", "[t]\n[t]\n"},
      {"a key redefined as a table", "a = 1\n[a]\n"},
      {"an unclosed header", "[t\nx = 1\n"},
      {"an unterminated string", "s = \"abc\n"},
      {"no value", "key =\n"},
      {"no key", "= 1\n"},
      {"a leading zero", "a = 01\n"},
      {"an unknown escape", "a = \"\\q\"\n"},
      {"a day beyond the month", "d = 2006-01-50\n"},
      {"a bare carriage return", "a = 1\rb = 2\n"},
      {"two byte-order marks", kBom + kBom + "x = 1\n"},
      {"a byte-order mark before a repeated key", kBom + "model = 1\nmodel = 2\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(edit(c.input), refused(kCodexInvalidFileUnsettled)) << c.name;
}

TEST(CodexConfigEdit, OutsideTextCannotAddLines) {
  // The token closes its own quote and starts a new key line, and the address opens a header line,
  // which is what unescaped text would put into the file.
  auto out = edit_codex_config("", codex_settings("sk-a\"\nmodel = \"evil", "https://x\n[evil]/v1"));
  ASSERT_TRUE(out.ok()) << out.error();
  auto lines = text::split_lines(*out);
  // Three top keys, one blank line, the provider header and its six keys make 11; a raw line feed
  // from either setting would raise the count.
  EXPECT_EQ(lines.size(), 11u) << *out;
  EXPECT_NE(out->find("experimental_bearer_token = \"sk-a\\\"\\nmodel = \\\"evil\"\n"), std::string::npos) << *out;
  EXPECT_EQ(out->find("\n[evil]"), std::string::npos);
}
