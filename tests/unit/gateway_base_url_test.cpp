/*
 * Checks that a base URL loses outer blanks, then trailing slashes, and becomes the default if
 * nothing remains.
 */
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "gateway/base_url.hpp"

using qv::gateway::normalize_base_url;

TEST(NormalizeBaseUrl, Table) {
  const std::string def = qv::build::kDefaultBaseUrl;
  struct Case {
    const char* in;
    std::string out;
  };
  // U+3000, the ideographic space, counts as a blank. Blanks exposed by removing slashes stay.
  const Case cases[] = {
      {"", def},
      {" / // ", "/ "},  // outer blanks go once; the inner blank stops the slash removal
      {"\u3000https://a.example///\u3000", "https://a.example"},
      {"///", def},
      {"https://a.example /", "https://a.example "},
      {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080/api"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_base_url(c.in), c.out) << c.in;
}
