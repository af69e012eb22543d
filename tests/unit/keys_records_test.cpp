/*
 * Checks how API key records and key groups are read from loosely shaped gateway JSON. Small field
 * readers, which pick a value among alternative member names, are tested first. Then come the
 * functions that show the same rules at record level: parse_token, extract_token_key, the list
 * helpers and parse_groups. Groups then go through normalization and sorting. Many results are
 * compared as compact JSON, so the member order and the writing of null are checked as well.
 */
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "keys/token_records.hpp"
#include "support/text.hpp"

using namespace qv;
using keys::Json;
using keys::TokenGroup;

namespace {

// The expected texts are built from the configured prefix. The masked results in ParseToken also
// need it to be three bytes long: prefix plus "abc" must give six asterisks.
const std::string kPrefix = build::kKeyPrefix;

Json J(const char* text) { return Json::parse(text); }

// The marker for a refused token is not valid JSON, so it cannot be confused with a written
// summary.
std::string summary_json(const Json& value) {
  auto t = keys::parse_token(value);
  return t ? json::dump_compact(keys::token_summary_to_json(*t)) : "<dropped>";
}

std::vector<std::string> group_ids(const std::vector<TokenGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.id);
  return out;
}

}  // namespace

// Names are tried in the order of the list, not of the JSON. The first one present settles the
// result: a null, blank or numeric name gives nullopt even though token_name is usable.
TEST(KeyReaders, FirstPresentAliasDecidesEvenWhenUnusable) {
  struct Case {
    const char* json;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"name":"a","token_name":"b"})", "a"},
      {R"({"token_name":"b","key_name":"c"})", "b"},
      {R"({"name":null,"token_name":"b"})", std::nullopt},
      {R"({"name":"  ","token_name":"b"})", std::nullopt},
      {R"({"name":7,"token_name":"b"})", std::nullopt},
      {R"({"name":" x "})", " x "},  // usable text is kept untrimmed
      {R"(["name"])", std::nullopt},
      {R"("name")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys::first_string(J(c.json), {"name", "token_name", "key_name"}), c.expected) << c.json;
  }
}

// Numeric text is accepted and its commas are dropped, so "1,234.5" gives 1234.5, while a lone
// comma leaves nothing to read. As with strings, an unusable remain_quota hides a valid quota.
TEST(KeyReaders, FirstNumber3) {
  struct Case {
    const char* json;
    std::optional<double> expected;
  } cases[] = {
      {R"({"remain_quota":12})", 12.0},
      {R"({"remain_quota":-1.5})", -1.5},
      {R"({"remain_quota":"1,234.5"})", 1234.5},
      {R"({"remain_quota":"1e3"})", 1000.0},
      {R"({"remain_quota":" 12"})", std::nullopt},  // no trimming
      {R"({"remain_quota":"abc","quota":5})", std::nullopt},
      {R"({"remain_quota":null,"quota":5})", std::nullopt},
      {R"({"remain_quota":true})", std::nullopt},
      {R"({"remaining_quota":"7","quota":5})", 7.0},
      {R"({"quota":5})", 5.0},
      {R"({"remain_quota":","})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys::first_number3(J(c.json), "remain_quota", "remaining_quota", "quota"), c.expected) << c.json;
  }
}

// Text comes back without quotes and other values as compact JSON. Object members are written in
// key order, so "a" precedes "b" whatever the input order.
TEST(KeyReaders, ValueToString) {
  EXPECT_EQ(keys::value_to_string(J(R"("a b")")), "a b");
  EXPECT_EQ(keys::value_to_string(J("7")), "7");
  EXPECT_EQ(keys::value_to_string(J("-2.5")), "-2.5");
  EXPECT_EQ(keys::value_to_string(J("true")), "true");
  EXPECT_EQ(keys::value_to_string(J("null")), "null");
  EXPECT_EQ(keys::value_to_string(J(R"({"b":1,"a":[1,"x"]})")), R"({"a":[1,"x"],"b":1})");
}

// Up to 10 bytes, every byte becomes an asterisk. From 11 on, about four bytes are kept at each
// end. In the 18-byte key of six characters, the cut at 4 moves back to 3 and the cut at 14 moves
// on to 15, which leaves one whole character on either side.
TEST(KeyReaders, MaskKey) {
  struct Case {
    std::string key;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "***"},
      {"0123456789", "**********"},           // 10 bytes
      {"01234567890", "0123...7890"},          // 11 bytes
      {"  sk-abcdefghijklmn  ", "sk-a...klmn"},  // trimmed first
      // Cuts move to character boundaries: "密" is three bytes.
      {"密钥密钥密钥", "密...钥"},
      {"ab密钥cdefgh密钥", "ab...钥"},
  };
  for (const auto& c : cases) {
    const std::string masked = keys::mask_key(c.key);
    EXPECT_EQ(masked, c.expected) << c.key;
    // A cut inside a character would leave broken UTF-8, so validity is checked apart from the
    // expected text.
    EXPECT_TRUE(text::is_valid_utf8(masked)) << c.key;
  }
}

// The prefix is added once: a key that already has it is unchanged, and so is the bare prefix. A
// blank key stays empty and does not turn into a prefix alone.
TEST(KeyReaders, NormalizeKeyPrefix) {
  EXPECT_EQ(keys::normalize_key_prefix("  "), "");
  EXPECT_EQ(keys::normalize_key_prefix(" abc "), kPrefix + "abc");
  EXPECT_EQ(keys::normalize_key_prefix(kPrefix + "abc"), kPrefix + "abc");
  EXPECT_EQ(keys::normalize_key_prefix(kPrefix), kPrefix);
  // The prefix is compared case-sensitively.
  std::string upper = kPrefix;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The upper-case form does not count as the prefix, so the real one is put in front of it.
  EXPECT_EQ(keys::normalize_key_prefix(upper + "x"), kPrefix + upper + "x");
}

// A token needs an id, a usable key or a name. A missing id is taken from the normalized key or
// the name, and a missing name becomes "Token " plus the id. A status alone or a blank key is not
// enough, and the record is dropped. An id that is present as null still counts and becomes the
// text "null".
TEST(KeyReaders, ParseToken) {
  const std::string p = kPrefix;
  struct Case {
    // These are std::string and not const char* because some cases splice the configured prefix
    // into the JSON they expect.
    std::string json;
    std::string expected;
  } cases[] = {
      {R"({"id":7,"key":"ABCDEFGHIJKLMNOP","name":"work"})",
       R"({"id":"7","name":"work","key":")" + p + R"(ABCDEFGHIJKLMNOP","key_masked":")" + p.substr(0, 3) + "A" +
           R"(...MNOP","group":null,"cross_group_retry":null,"status":null,"quota":null,"used":null})"},
      // `key` present as null: `token` is not tried.
      {R"({"id":1,"key":null,"token":"abcdefghijklmnop"})",
       R"({"id":"1","name":"Token 1","key":"","key_masked":"按需读取","group":null,"cross_group_retry":null,"status":null,"quota":null,"used":null})"},
      {R"({"token_id":"t","id":2})",
       R"({"id":"2","name":"Token 2","key":"","key_masked":"按需读取","group":null,"cross_group_retry":null,"status":null,"quota":null,"used":null})"},
      {R"({"status":1})", "<dropped>"},
      {R"({"key":"  "})", "<dropped>"},
      {"[1]", "<dropped>"},
      {R"({"name":"only"})",
       R"({"id":"only","name":"only","key":"","key_masked":"按需读取","group":null,"cross_group_retry":null,"status":null,"quota":null,"used":null})"},
      {R"({"key":"abc"})", R"({"id":")" + p + R"(abc","name":"Token )" + p + R"(abc","key":")" + p +
                               R"(abc","key_masked":"******","group":null,"cross_group_retry":null,"status":null,"quota":null,"used":null})"},
      {R"({"id":null,"status":null})",
       R"({"id":"null","name":"Token null","key":"","key_masked":"按需读取","group":null,"cross_group_retry":null,"status":"null","quota":null,"used":null})"},
      {R"({"id":3,"status":1,"group":"vip","cross_group_retry":" YES ","remain_quota":"1,500","used_quota":2.5})",
       R"({"id":"3","name":"Token 3","key":"","key_masked":"按需读取","group":"vip","cross_group_retry":true,"status":"1","quota":1500.0,"used":2.5})"},
      {R"({"id":4,"using_group":"g","crossGroupRetry":false,"quota":3,"used":"x"})",
       R"({"id":"4","name":"Token 4","key":"","key_masked":"按需读取","group":"g","cross_group_retry":false,"status":null,"quota":3.0,"used":null})"},
      {R"({"id":5,"group":" ","cross_group_retry":"2"})",
       R"({"id":"5","name":"Token 5","key":"","key_masked":"按需读取","group":null,"cross_group_retry":null,"status":null,"quota":null,"used":null})"},
      {R"({"id":6,"cross_group_retry":1,"remain_quota":"no","quota":9})",
       R"({"id":"6","name":"Token 6","key":"","key_masked":"按需读取","group":null,"cross_group_retry":null,"status":null,"quota":null,"used":null})"},
      // A gateway-masked key is kept as it is listed.
      {R"({"id":8,"key":"sk-ab**********yz"})",
       std::string(R"({"id":"8","name":"Token 8","key":")") + keys::normalize_key_prefix("sk-ab**********yz") +
           R"(","key_masked":")" + keys::mask_key(keys::normalize_key_prefix("sk-ab**********yz")) +
           R"(","group":null,"cross_group_retry":null,"status":null,"quota":null,"used":null})"},
  };
  // In these cases cross_group_retry accepts booleans and the text " YES ", but the number 1 and
  // the text "2" give null. Quotas are held as doubles, so 3 is written as 3.0.
  for (const auto& c : cases) EXPECT_EQ(summary_json(Json::parse(c.json)), c.expected) << c.json;
}

// JSON has no notation for infinity or NaN, so these texts must not reach the output as numbers.
TEST(KeyReaders, NonFiniteNumbersAreWrittenAsNull) {
  auto t = keys::parse_token(J(R"({"id":1,"remain_quota":"inf","used_quota":"nan"})"));
  ASSERT_TRUE(t);
  const std::string out = json::dump_compact(keys::token_summary_to_json(*t));
  EXPECT_NE(out.find(R"("quota":null,"used":null)"), std::string::npos) << out;
}

// A key containing an asterisk is a masked one and cannot be used, so it gives nullopt. The key
// may be the whole value or stand under key or token, but data is not searched, and a null or
// blank key still hides token.
TEST(KeyReaders, ExtractTokenKey) {
  struct Case {
    const char* json;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"key":"abc*def"})", std::nullopt},
      {R"("abc*def")", std::nullopt},
      {R"({"data":"abcdef"})", std::nullopt},
      {R"("abcdef")", kPrefix + "abcdef"},
      {R"({"token":"abcdef"})", kPrefix + "abcdef"},
      {R"({"key":null,"token":"abcdef"})", std::nullopt},
      {R"({"key":" ","token":"abcdef"})", std::nullopt},
      // A blank key is no key.
      {R"("   ")", std::nullopt},
      {R"("")", std::nullopt},
      {"null", std::nullopt},
      {"12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(keys::extract_token_key(J(c.json)), c.expected) << c.json;
}

// The first member that holds an array wins, even an empty one, so items [] hides data [1]. Unlike
// the field readers, a member of the wrong type is passed over: with items as an object, tokens is
// used.
TEST(KeyReaders, TokenListItems) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"({"items":[],"data":[1]})", "[]"},
      {R"({"data":{"items":[1,2]}})", "[1,2]"},
      {R"({"data":{"tokens":[3]}})", "[3]"},
      {R"({"items":{},"tokens":[4]})", "[4]"},
      {R"([5,6])", "[5,6]"},
      {R"({"data":{}})", "[]"},
      {R"("x")", "[]"},
      {"null", "[]"},
  };
  for (const auto& c : cases) {
    const auto items = keys::token_list_items(J(c.json));
    EXPECT_EQ(json::dump_compact(Json(items)), c.expected) << c.json;
  }
  // The entry without an id, key or name is left out and the others keep their order, so positions
  // in the result need not match those in the list.
  const auto tokens = keys::collect_tokens(keys::token_list_items(J(R"([{"id":1},{"x":1},{"id":2}])")));
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].id, "1");
  EXPECT_EQ(tokens[1].id, "2");
}

TEST(KeyGroups, BothForms) {
  // Text entries are kept untrimmed as both id and name. The number and the object without a known
  // member are dropped, which leaves four of the six. For "c", desc supplies both the name and the
  // description, and the ratio is kept as text.
  auto from_array = keys::parse_groups(J(R"(["a"," b ",3,{"id":"c","desc":"C组","ratio":0.5},{"name":"n"},{"x":1}])"));
  ASSERT_EQ(from_array.size(), 4u);
  EXPECT_EQ(from_array[0].id, "a");
  EXPECT_EQ(from_array[1].id, " b ");
  EXPECT_EQ(from_array[1].name, " b ");
  EXPECT_FALSE(from_array[1].description);
  EXPECT_EQ(from_array[2].name, "C组");
  EXPECT_EQ(from_array[2].description, "C组");
  EXPECT_EQ(from_array[2].ratio, "0.5");
  EXPECT_EQ(from_array[3].id, "n");
  EXPECT_EQ(from_array[3].name, "n");

  // In the object form the member name is the id, and groups come out in key order, with vip last.
  // A plain text value adds nothing: "b" keeps its id as its name.
  auto from_object = keys::parse_groups(J(R"({"vip":{"desc":"贵宾","ratio":2},"a":{},"b":"plain","c":{"name":"Cn"}})"));
  std::vector<std::string> written;
  for (const auto& g : from_object) written.push_back(json::dump_compact(keys::token_group_to_json(g)));
  EXPECT_EQ(written, (std::vector<std::string>{
                         R"({"id":"a","name":"a","description":null,"ratio":null})",
                         R"({"id":"b","name":"b","description":null,"ratio":null})",
                         R"({"id":"c","name":"Cn","description":"Cn","ratio":null})",
                         R"({"id":"vip","name":"贵宾","description":"贵宾","ratio":"2"})",
                     }));
  EXPECT_TRUE(keys::parse_groups(J("7")).empty());
}

TEST(KeyGroups, NormalizeDropsBlankAndDuplicateIdsAndNeutralRatios) {
  // Ids are compared trimmed and without regard to case, so " vip " repeats "VIP" and the first
  // entry stays. Neutral ratios are matched as text after trimming: "1", "1.0" and "1.00" are
  // removed, but "1.000" and "01" are kept although they equal one.
  std::vector<TokenGroup> in = {
      {"VIP", "first", std::nullopt, std::string(" 1.00 ")},
      {" vip ", "second", std::nullopt, std::string("0.5")},
      {" \u3000", "blank", std::nullopt, std::nullopt},
      {"a", "a", std::nullopt, std::string("1")},
      {"b", "b", std::nullopt, std::string(" 0.5 ")},
      {"c", "c", std::nullopt, std::string("1.000")},
      {"d", "d", std::nullopt, std::string("  ")},
      {"e", "e", std::nullopt, std::string("01")},
      {"f", "f", std::nullopt, std::string("1.0")},
  };
  auto out = keys::normalize_groups(in);
  EXPECT_EQ(group_ids(out), (std::vector<std::string>{"VIP", "a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(out[0].name, "first");
  EXPECT_FALSE(out[0].ratio);
  EXPECT_FALSE(out[1].ratio);
  EXPECT_EQ(out[2].ratio, "0.5");
  EXPECT_EQ(out[3].ratio, "1.000");
  EXPECT_FALSE(out[4].ratio);
  EXPECT_EQ(out[5].ratio, "01");
  EXPECT_FALSE(out[6].ratio);
}

TEST(KeyGroups, SortByNameIsStableByteOrder) {
  // Byte order puts upper case before lower case and multi-byte characters last: B, B, a, ab, b,
  // 中. Groups 2 and 4 share a name and must keep their input order.
  std::vector<TokenGroup> g = {{"1", "b", {}, {}}, {"2", "B", {}, {}}, {"3", "a", {}, {}},
                               {"4", "B", {}, {}}, {"5", "中", {}, {}}, {"6", "ab", {}, {}}};
  keys::sort_token_groups_by_name(g);
  EXPECT_EQ(group_ids(g), (std::vector<std::string>{"2", "4", "3", "6", "1", "5"}));
}
