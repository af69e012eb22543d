/*
 * Checks the readers that turn gateway JSON into numbers, user profiles and login data. JSON text
 * goes through node() into a reader, and the test compares single fields or the record written
 * back as compact JSON. Amounts are read leniently, so an unusable one becomes null, while an id,
 * name, role or flag of the wrong type fails the whole read. The tests share no state.
 */
#include <gtest/gtest.h>

#include <limits>

#include "gateway/records.hpp"

namespace gw = qv::gateway;
namespace json = qv::json;

namespace {

// A parse failure is recorded without ending the test: the caller gets an empty node and goes on
// to its own check.
json::Node node(std::string_view text) {
  auto n = json::parse(text);
  EXPECT_TRUE(n.ok()) << text;
  return n.ok() ? *n : json::Node{};
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

}  // namespace

// Fractions are cut toward zero, so "-3.7" gives -3 and -0.9 gives 0. Values beyond 64 bits stop
// at the nearest limit, and NaN counts as 0, which differs from the nullopt given for text that is
// no number.
TEST(NumberOrString, Table) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"1234567", 1234567},
      {"\"1234567\"", 1234567},
      {"\" 1234567.9\\u3000\"", 1234567},
      {"1234567.9", 1234567},
      {"\"-3.7\"", -3},
      {"\"1e3\"", 1000},
      {"\".5\"", 0},
      {"\"5.\"", 5},
      {"\"+7\"", 7},
      {"-0.9", 0},
      {"1e300", kMax},
      {"-1e300", kMin},
      {"9223372036854775808", kMax},
      {"18446744073709551616", kMax},
      {"-9223372036854775809", kMin},
      {"\"inf\"", kMax},
      {"\"-Infinity\"", kMin},
      {"\"NaN\"", 0},
      {"\"\"", std::nullopt},
      {"\"abc\"", std::nullopt},
      {"\"1 2\"", std::nullopt},
      {"\"0x10\"", std::nullopt},
      {"\".\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"{}", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gw::deserialize_number_or_string(node(c.json)), c.value) << c.json;
}

TEST(UserProfile, TolerantFieldsAndAliases) {
  // The amounts "abc" and true become null without failing the record. require_2fa is no profile
  // member, so its text value is ignored here, though read_login_data refuses one.
  auto u = gw::read_user_profile(node(R"({
    "id": 7, "username": "alice", "display_name": null, "email": "a@example.com", "role": 10,
    "group": "vip", "remaining_quota": " 1234567.9 ", "usedQuota": "12", "requestCount": 3.9,
    "aff_quota": "abc", "aff_history_quota": true, "aff_count": "1e3",
    "require_2fa": "not a field here", "unknown": {"nested": [1, 2]}
  })"));
  ASSERT_TRUE(u.ok()) << u.error();
  // Comparing the whole text also pins the member order and shows that remaining_quota and
  // usedQuota are written back as quota and used_quota.
  EXPECT_EQ(json::dump_compact(gw::user_profile_to_json(*u)),
            R"({"id":7,"username":"alice","display_name":null,"email":"a@example.com","role":10,"group":"vip",)"
            R"("quota":1234567,"used_quota":12,"request_count":3,"aff_quota":null,"aff_history_quota":null,"aff_count":1000})");

  auto minimal = gw::read_user_profile(node(R"({"id":7,"username":"u"})"));
  ASSERT_TRUE(minimal.ok());
  EXPECT_EQ(json::dump_compact(gw::user_profile_to_json(*minimal)),
            R"({"id":7,"username":"u","display_name":null,"email":null,"role":null,"group":null,"quota":null,)"
            R"("used_quota":null,"request_count":null,"aff_quota":null,"aff_history_quota":null,"aff_count":null})");

  for (const char* alias : {"remain_quota", "remaining_quota", "quota"}) {
    auto r = gw::read_user_profile(node(std::string(R"({"id":1,"username":"u",")") + alias + R"(":5})"));
    ASSERT_TRUE(r.ok()) << alias;
    EXPECT_EQ(r->quota, 5) << alias;
  }
  auto used = gw::read_user_profile(node(R"({"id":1,"username":"u","used":"8"})"));
  ASSERT_TRUE(used.ok());
  EXPECT_EQ(used->used_quota, 8);
}

TEST(UserProfile, StrictRulesRefuse) {
  // Integers must be written as integers, so 7.0 fails as well as 1.5. Two spellings of one field
  // count as a repeat, even when the first is null, and repeated unknown members are refused too.
  const char* bad[] = {
      R"({"username":"u"})",
      R"({"id":null,"username":"u"})",
      R"({"id":"7","username":"u"})",
      R"({"id":1.5,"username":"u"})",
      R"({"id":7.0,"username":"u"})",
      R"({"id":9223372036854775808,"username":"u"})",
      R"({"id":7})",
      R"({"id":7,"username":null})",
      R"({"id":7,"username":5})",
      R"({"id":7,"username":"u","email":1})",
      R"({"id":7,"username":"u","group":false})",
      R"({"id":7,"username":"u","role":"10"})",
      R"({"id":7,"username":"u","role":1.0})",
      R"({"id":7,"username":"u","quota":1,"remaining_quota":2})",
      R"({"id":7,"username":"u","remain_quota":null,"remaining_quota":2})",
      R"({"id":7,"username":"u","used_quota":1,"used_quota":1})",
      R"({"id":7,"username":"u","id":7})",
      R"({"id":7,"username":"u","other":1,"other":1})",
      R"([7,"u"])",
      R"("u")",
  };
  for (const char* b : bad) EXPECT_FALSE(gw::read_user_profile(node(b)).ok()) << b;
}

// Unlike a profile, login data may lack id and username, and null reads the same as absent. A
// negative id is accepted.
TEST(LoginData, EverythingOptionalButTypesStillChecked) {
  auto empty = gw::read_login_data(node("{}"));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->id);
  EXPECT_FALSE(empty->username);
  auto nulls = gw::read_login_data(node(R"({"id":null,"username":null,"require_2fa":null})"));
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls->require_2fa);
  auto full = gw::read_login_data(node(R"({"id":-3,"require_2fa":true,"remain_quota":"9"})"));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->id, -3);
  EXPECT_EQ(full->require_2fa, true);
  EXPECT_EQ(full->quota, 9);
  for (const char* b : {R"({"id":"7"})", R"({"id":1.5})", R"({"require_2fa":1})", R"({"require_2fa":"true"})",
                        R"({"used":1,"usedQuota":2})", R"({"require_2fa":false,"require_2fa":false})"}) {
    EXPECT_FALSE(gw::read_login_data(node(b)).ok()) << b;
  }
}
