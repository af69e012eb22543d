/*
 * Checks command lookup, argument decoding, the one-answer rule and the shape of the command table
 * through the types in namespace app. The decoding tests feed a made-up row to decode_args and
 * compare full error texts. Decoded values are read back by position, so the indexes in the tests
 * follow the order of the row's arguments.
 */
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "test_support.hpp"

using namespace qv;
using app::ArgKind;
using app::Json;

namespace {

// The order matters, because the reading test addresses these by index, from 0 for apiBaseUrl to 5
// for group. The null handlers are not needed for decoding.
app::CommandRow probe_row() {
  return {"probe",
          {{"apiBaseUrl", ArgKind::Text},
           {"userId", ArgKind::I64},
           {"amount", ArgKind::Number},
           {"isAdmin", ArgKind::Boolean},
           {"page", ArgKind::OptI64},
           {"group", ArgKind::OptText}},
          nullptr,
          nullptr};
}

// Gives "<ok>" on success, so that valid and refused arguments can be compared in the same way.
std::string decode_error(const Json& args) {
  auto r = app::decode_args(probe_row(), args);
  return r.ok() ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(Dispatcher, NamesMatchByteForByte) {
  for (const char* name : {"App_version", "app_version ", "app_versio", "wallet_summarx", "", "plugin:window|close"}) {
    auto a = test::dispatch(name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>(), std::string("Command ") + name + " not found");
  }
  auto a = test::dispatch("app_version", Json{{"anything", 1}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "0.1.0");
}

TEST(Dispatcher, ArgumentDecodingTexts) {
  const Json base = {{"apiBaseUrl", "u"}, {"userId", 12}, {"amount", 10}, {"isAdmin", false}};
  EXPECT_EQ(decode_error(base), "<ok>");
  struct Case {
    const char* key;
    Json value;
    const char* expected;
  };
  // The JSON type decides, so 12.0 fails as an i64. 2^63 is an integer but one too large, which
  // gives "invalid value".
  const Case cases[] = {
      {"userId", "12", "invalid args `userId` for command `probe`: invalid type: string \"12\", expected i64"},
      {"userId", 12.0, "invalid args `userId` for command `probe`: invalid type: floating point `12.0`, expected i64"},
      {"userId", 9223372036854775808ULL,
       "invalid args `userId` for command `probe`: invalid value: integer `9223372036854775808`, expected i64"},
      {"userId", nullptr, "invalid args `userId` for command `probe`: invalid type: null, expected i64"},
      {"apiBaseUrl", 1, "invalid args `apiBaseUrl` for command `probe`: invalid type: integer `1`, expected a string"},
      {"amount", "10", "invalid args `amount` for command `probe`: invalid type: string \"10\", expected f64"},
      {"isAdmin", 0, "invalid args `isAdmin` for command `probe`: invalid type: integer `0`, expected a boolean"},
      {"page", 1.5, "invalid args `page` for command `probe`: invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : cases) {
    Json args = base;
    args[c.key] = c.value;
    EXPECT_EQ(decode_error(args), c.expected) << c.key;
  }
  // Both are missing, but only the earlier one in the row is reported.
  Json missing = base;
  missing.erase("apiBaseUrl");
  missing.erase("userId");
  EXPECT_EQ(decode_error(missing), "invalid args `apiBaseUrl` for command `probe`: command probe missing required key apiBaseUrl");
  EXPECT_EQ(app::decode_args(probe_row(), app::Bytes{{1, 2}}).error(),
            "invalid args `apiBaseUrl` for command `probe`: command probe expected a value for key apiBaseUrl but the "
            "IPC call used a bytes payload");
}

TEST(Dispatcher, OptionalArgumentsAndValuesArriveAsSent) {
  Json args = {{"apiBaseUrl", "  a  "}, {"userId", -5}, {"amount", 10}, {"isAdmin", true}, {"page", nullptr}, {"extra", 1}};
  auto r = app::decode_args(probe_row(), args);
  ASSERT_TRUE(r.ok()) << r.error();
  // Index 0 is the row's first argument, whatever order the JSON keys have.
  EXPECT_EQ(r->text(0), "  a  ");
  EXPECT_EQ(r->i64(1), -5);
  EXPECT_DOUBLE_EQ(r->number(2), 10.0);
  EXPECT_TRUE(r->boolean(3));
  // A null page and an absent group both come out empty.
  EXPECT_FALSE(r->opt_i64(4).has_value());
  EXPECT_FALSE(r->opt_text(5).has_value());
}

TEST(Dispatcher, ResponderKeepsTheFirstAnswer) {
  int calls = 0;
  app::Answer seen;
  app::Responder r([&](app::Answer a) {
    ++calls;
    seen = std::move(a);
  });
  // The first answer wins, so the reject after it must not reach the callback.
  r.resolve(1);
  r.reject("late");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(seen.ok);
}

TEST(Dispatcher, TableNamesAreUniqueAndWithinLength) {
  std::set<std::string_view> names;
  for (const auto& row : app::command_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // Fits the shortest and longest names exactly, so a name outside 11 to 34 characters fails
    // here.
    EXPECT_GE(row.name.size(), 11u);
    EXPECT_LE(row.name.size(), 34u);
    // Exactly one of the two handlers has to be set.
    EXPECT_NE(row.sync == nullptr, row.task == nullptr) << row.name;
  }
}
