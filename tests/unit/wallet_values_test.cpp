/*
 * Holds the rules for reading loosely typed JSON values as numbers, ids, booleans, maps and lists.
 * The number rules tested first return in the map, amount list and alias tests, so a change to
 * them shows up in several places. A value that cannot be read gives no value or an empty
 * container, and a null pointer stands for a missing one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "wallet/values.hpp"

using namespace qv::wallet;
using qv::json::Json;

namespace {
Json j(const char* text) { return qv::json::parse_json(text).value(); }
}  // namespace

TEST(WalletValues, ReadNumber) {
  struct Case {
    const char* json;
    std::optional<double> out;
  };
  // ASCII commas are dropped wherever they stand, so "1,2,3" is 123, but the rest must be a number
  // from end to end, without blanks or units. In an object an unreadable amount lets value be
  // tried, whereas a null data hides the amount beside it.
  const Case cases[] = {
      {R"("1,234.50")", 1234.5},
      {R"("1,2,3")", 123.0},
      {R"(" 1")", std::nullopt},
      {R"("12元")", std::nullopt},
      {R"("")", std::nullopt},
      {R"(",,,")", std::nullopt},
      {R"("-1e3")", -1000.0},
      {R"(".5")", 0.5},
      {R"("+7.")", 7.0},
      {R"("１２")", std::nullopt},
      {R"("12，000")", std::nullopt},  // a full-width comma is not dropped
      {R"("$5")", std::nullopt},
      {"12", 12.0},
      {"-3", -3.0},
      {"18446744073709551615", 18446744073709551615.0},
      {"2.25", 2.25},
      {R"({"data": null, "amount": 5})", std::nullopt},
      {R"({"amount": "x", "value": "7"})", 7.0},
      {R"({"data": {"price": 3}})", 3.0},
      {R"({"price": {"value": {"amount": "1,000"}}})", 1000.0},
      {"{}", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = read_number(j(c.json));
    EXPECT_EQ(v, c.out) << c.json;
  }
  // NaN does not equal itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(*read_number(j(R"("NaN")"))));
  EXPECT_TRUE(std::isinf(*read_number(j(R"("-Infinity")"))));
}

TEST(WalletValues, ReadNumberStopsAtTheDepthLimit) {
  // Built in memory, deeper than any parsed answer could be: no stack exhaustion, no value.
  Json deep = 5;
  for (int i = 0; i < 100000; ++i) deep = Json{{"data", std::move(deep)}};
  EXPECT_EQ(read_number(deep), std::nullopt);
  Json shallow = 5;
  // A hundred levels must still be read, which keeps the depth limit from being set too low.
  for (int i = 0; i < 100; ++i) shallow = Json{{"value", std::move(shallow)}};
  EXPECT_EQ(read_number(shallow), 5.0);
}

TEST(WalletValues, IdString) {
  struct Case {
    const char* json;
    std::optional<std::string> out;
  };
  // Integers become their decimal digits over the full unsigned 64-bit range, while 12.0 is
  // refused because it is a floating-point value. Texts pass unchanged, even when empty or padded
  // with blanks.
  const Case cases[] = {
      {"12.0", std::nullopt}, {"12", "12"},      {"-7", "-7"},   {R"("")", ""},
      {R"(" a ")", " a "},    {"true", std::nullopt}, {"null", std::nullopt}, {"[]", std::nullopt},
      {"{}", std::nullopt},   {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_to_id_string(j(c.json)), c.out) << c.json;
}

TEST(WalletValues, AsBool) {
  struct Case {
    const char* json;
    std::optional<bool> out;
  };
  // An integer other than 0 is true as long as it fits a signed 64-bit value; 9223372036854775808
  // is one too many and has no reading. Floating-point numbers have none either, and texts must
  // match exactly.
  const Case cases[] = {
      {"2", true},           {"-1", true},          {"0", false},          {"1.0", std::nullopt},
      {"0.0", std::nullopt}, {"9223372036854775807", true}, {"9223372036854775808", std::nullopt},
      {R"("TRUE")", std::nullopt}, {R"(" true")", std::nullopt}, {R"("yes")", std::nullopt},
      {R"("false")", false}, {R"("1")", true},     {R"("0")", false},     {"true", true},
      {"false", false},      {"null", std::nullopt}, {"[]", std::nullopt}, {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    Json v = j(c.json);
    EXPECT_EQ(value_as_bool(&v), c.out) << c.json;
  }
  EXPECT_EQ(value_as_bool(nullptr), std::nullopt);
}

TEST(WalletValues, EmbeddedJson) {
  EXPECT_EQ(parse_embedded_json(nullptr), std::nullopt);
  Json text = " [1, 2] ";
  EXPECT_EQ(parse_embedded_json(&text), j("[1,2]"));
  Json bad = "[1, 2] x";
  // Trailing characters make the whole parse fail, and the text then comes back as it was.
  EXPECT_EQ(parse_embedded_json(&bad), Json("[1, 2] x"));
  Json obj = j(R"({"a":1})");
  EXPECT_EQ(parse_embedded_json(&obj), obj);
}

TEST(WalletValues, NumberMap) {
  Json text = R"({"10": 0.9})";
  EXPECT_EQ(parse_number_map(&text), (NumberMap{{"10", 0.9}}));
  Json abc = "abc";
  EXPECT_TRUE(parse_number_map(&abc).empty());
  // Entries without a readable number are left out, not stored as 0. "1,5" becomes 15, as in
  // read_number.
  Json mixed = j(R"({"10": "0.9", "20": "x", "30": null, "40": {"value": "1,5"}})");
  EXPECT_EQ(parse_number_map(&mixed), (NumberMap{{"10", 0.9}, {"40", 15.0}}));
  Json arr = j("[1]");
  EXPECT_TRUE(parse_number_map(&arr).empty());
  EXPECT_TRUE(parse_number_map(nullptr).empty());
  Json nan = j(R"({"5": "nan"})");
  // NaN stays in the map, so code that uses the values has to expect it.
  EXPECT_TRUE(std::isnan(parse_number_map(&nan).at("5")));
}

TEST(WalletValues, AmountList) {
  Json arr = j(R"([10, "20", "1,000", 0, -5, "abc", null, "nan", "inf", 10, 2.5])");
  // Zero, negative, NaN and infinite amounts are dropped; order and duplicates stay, so 10 appears
  // twice.
  EXPECT_EQ(parse_amount_list(&arr), (std::vector<double>{10, 20, 1000, 10, 2.5}));
  Json text = "[10, 20]";
  EXPECT_EQ(parse_amount_list(&text), (std::vector<double>{10, 20}));
  Json obj = j(R"({"a": 10})");
  EXPECT_TRUE(parse_amount_list(&obj).empty());
  Json num = 10;
  EXPECT_TRUE(parse_amount_list(&num).empty());
}

TEST(WalletValues, FirstUsableAlias) {
  Json o1 = j(R"({"money": "n/a", "pay_amount": 9.9})");
  EXPECT_EQ(first_usable(&o1, {"money", "pay_amount", "price"}, number_reader), 9.9);
  Json o2 = j(R"({"trade_no": "", "order_no": "A1"})");
  // An empty text is a usable id, so the search ends there and order_no is not tried.
  EXPECT_EQ(first_usable(&o2, {"trade_no", "order_no"}, id_string_reader), "");
  Json o3 = j(R"({"trade_no": 1.5, "order_no": 77})");
  // 1.5 has no id text, so the next alias answers.
  EXPECT_EQ(first_usable(&o3, {"trade_no", "order_no"}, id_string_reader), "77");
  Json o4 = j(R"({"x": 1})");
  EXPECT_EQ(first_usable(&o4, {"a", "b"}, number_reader), std::nullopt);
  Json arr = j("[1]");
  // An array has no keys, and "0" is not taken as an index.
  EXPECT_EQ(first_usable(&arr, {"0"}, number_reader), std::nullopt);
}
