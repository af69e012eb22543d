/*
 * Pins the JSON reader and writers together. Text goes through json::parse into a node tree that
 * keeps repeated members and the kind of each number, then through to_json or
 * to_json_keeping_integers into a value that the dump functions print. The reader tests fix what
 * is refused and with which message, and the writer tests compare the output character by
 * character.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/json.hpp"

using namespace qv;

TEST(StrictJson, RefusesWhatALenientReaderWouldAccept) {
  struct Case {
    std::string text;
    const char* fragment;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma"},
      {"", "EOF while parsing a value"},
      {"{\"a\":1", "EOF while parsing an object"},
      {"\"\x01\"", "control character"},
      {"\"\\ud800\"", "hex escape"},
      {"\"\xC3\x28\"", "invalid unicode"},
      {"01", "invalid number"},
      {"1e400", "number out of range"},
      {"[2" + std::string(308, '0') + "]", "number out of range at line 1 column"},
      {"-1" + std::string(309, '0'), "number out of range"},
      {"NaN", "expected value"},
      {"{\"a\"\n:\n tru}", "expected ident at line 3 column 5"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.fragment), std::string::npos) << c.text << " -> " << r.error();
  }
}

// The node tree keeps both "a" members in source order: find returns the first one, 1, and
// members[2] is the second, -25.
TEST(StrictJson, KeepsRepeatedMembersAndNumberKinds) {
  auto r = json::parse(R"({"a":1,"b":[true,null],"a":-2.5e1,"big":18446744073709551616})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->count("a"), 2u);
  EXPECT_EQ(r->find("a")->as_i64(), 1);
  EXPECT_FALSE(r->members[2].second.is_integer_literal());
  EXPECT_DOUBLE_EQ(r->members[2].second.as_double(), -25.0);
  // The value is 2^64, one more than an unsigned 64-bit integer holds, so the accessor returns
  // nothing instead of wrapping to 0.
  EXPECT_FALSE(r->find("big")->as_u64().has_value());  // beyond the unsigned range
  auto j = json::to_json(*r);
  EXPECT_DOUBLE_EQ(j["a"].get<double>(), -25.0);  // the last repeat wins once converted
  EXPECT_TRUE(j["big"].is_number_float());
}

// The values sit on the edges: the signed maximum, one above it, one below the signed minimum, and
// an integral value written with a fraction. The second still fits as_u64, while 12.0 is no
// integer because the spelling decides, not the value.
TEST(StrictJson, IntegerRangesDoNotWrap) {
  auto r = json::parse("[9223372036854775807,9223372036854775808,-9223372036854775809,12.0]");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->items[0].as_i64(), INT64_MAX);
  EXPECT_FALSE(r->items[1].as_i64().has_value());
  EXPECT_EQ(r->items[1].as_u64(), 9223372036854775808ULL);
  EXPECT_FALSE(r->items[2].as_i64().has_value());
  EXPECT_FALSE(r->items[3].as_i64().has_value());
}

TEST(StrictJson, NestingLimitAndDeepDocuments) {
  // Exactly 128 open brackets are accepted and 129 are refused, which fixes the limit on both
  // sides.
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(json::parse(ok).ok());
  std::string too_deep(129, '[');
  too_deep += std::string(129, ']');
  auto r = json::parse(too_deep);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos);
  // A hostile document must fail cleanly, not exhaust the stack.
  std::string hostile(100000, '[');
  hostile += std::string(100000, ']');
  EXPECT_FALSE(json::parse(hostile).ok());
  // Objects need their own check, since nesting through member values must be bounded as well as
  // nesting through arrays.
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(json::parse(objects).ok());
}

// The pair d83d and de00 forms one code point, U+1F600, so it decodes to a single four-byte UTF-8
// sequence, not two separate characters.
TEST(StrictJson, StringsDecodeEscapesAndSurrogates) {
  auto r = json::parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonWriters, OrderedCompactAndPretty) {
  json::Ordered o = json::Ordered::object();
  o["z"] = 1;
  o["a"] = json::Ordered::array();
  o["s"] = "中文/\x01\"";
  o["f"] = 99.0;
  o["g"] = 99.42;
  // JSON has no notation for NaN, so the writers print null.
  o["n"] = std::nan("");
  EXPECT_EQ(json::dump_compact(o), R"({"z":1,"a":[],"s":"中文/\u0001\"","f":99.0,"g":99.42,"n":null})");
  EXPECT_EQ(json::dump_pretty(o),
            "{\n  \"z\": 1,\n  \"a\": [],\n  \"s\": \"中文/\\u0001\\\"\",\n  \"f\": 99.0,\n  \"g\": 99.42,\n  \"n\": null\n}");
  // The plain Json type sorts its keys, unlike Ordered above, which prints them in the order of
  // insertion.
  json::Json sorted = json::Json::object();
  sorted["b"] = 1;
  sorted["a"] = 2;
  EXPECT_EQ(json::dump_compact(sorted), R"({"a":2,"b":1})");
}

TEST(JsonWriters, PrettyKeepsIntegersBeyond64BitsAsWritten) {
  auto node = json::parse(R"({"big":18446744073709551616,"neg":-9223372036854775809,"max":18446744073709551615,)"
                          R"("f":1.5,"e":1E2,"a":[[],{},[1,{"x":null}]],"s":"中\u0001"})");
  ASSERT_TRUE(node.ok()) << node.error();
  // A double cannot hold these digits exactly, so integers outside the 64-bit ranges travel as
  // their source text. Other numbers are normalised: 1E2 prints as 100.0.
  auto kept = json::to_json_keeping_integers(*node);
  EXPECT_EQ(json::raw_number(kept["big"]), "18446744073709551616");
  EXPECT_FALSE(json::raw_number(kept["max"]).has_value());  // within the unsigned range: a number
  EXPECT_EQ(json::dump_pretty(kept),
            "{\n  \"a\": [\n    [],\n    {},\n    [\n      1,\n      {\n        \"x\": null\n      }\n    ]\n  ],\n"
            "  \"big\": 18446744073709551616,\n  \"e\": 100.0,\n  \"f\": 1.5,\n  \"max\": 18446744073709551615,\n"
            "  \"neg\": -9223372036854775809,\n  \"s\": \"中\\u0001\"\n}");
  // Without raw numbers the layout is nlohmann's own.
  auto plain = json::to_json(*node);
  EXPECT_TRUE(plain["big"].is_number_float());
  EXPECT_EQ(json::dump_pretty(plain), plain.dump(2, ' ', false, json::Json::error_handler_t::replace));
}
