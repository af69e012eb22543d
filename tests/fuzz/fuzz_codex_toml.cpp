// The line-by-line edit of config.toml: a second edit with the same key and address changes
// nothing more than the first did.
#include "fuzz_support.hpp"
#include "support/text.hpp"
#include "tools/codex_toml.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  // The command starts afresh from a file that is not UTF-8, so only UTF-8 reaches the edit.
  if (!text::is_valid_utf8(text)) return 0;
  // TOML allows a carriage return only before a line feed. The edit reads CR LF as one line end
  // and a stray CR as text, so a file holding stray ones (not TOML) may lose one per edit.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return 0;
  }
  auto once = tools::edit_codex_config(text, "sk-fuzz", "https://gateway.example/v1");
  auto twice = tools::edit_codex_config(once, "sk-fuzz", "https://gateway.example/v1");
  fuzz::require(once == twice, "a second edit changed the file again");
  return 0;
}
