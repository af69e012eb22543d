/*
 * Checks how a command call is matched by name, how its arguments are decoded and how its answer
 * is delivered, then pins the application's whole command table. The decoding tests pass made-up
 * rows to decode_args and compare complete error texts, since those texts are what a caller
 * receives. Decoded values are read back by key, and the three session values can also be read as
 * one Session. The table tests walk the rows of app::dispatcher() and compare them with a written
 * list of names, argument kinds and handler types.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/commands.hpp"
#include "command/args.hpp"
#include "test_support.hpp"

using namespace qv;
using command::ArgKind;
using command::Json;

namespace {

// Has one argument of each kind except Record. Both handlers may stay null because the row is only
// given to decode_args, which does not need them here.
command::CommandRow probe_row() {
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

// Folds both outcomes into one string, so a table can hold the expected text. "<ok>" stands for
// success and cannot be mistaken for an error, as those begin with "invalid args".
std::string decode_error(const Json& args) {
  auto r = command::decode_args(probe_row(), args);
  return r.ok() ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(Dispatcher, NamesMatchByteForByte) {
  for (const char* name : {"App_version", "app_version ", "app_versio", "wallet_summarx", "", "plugin:window|close"}) {
    auto a = test::dispatch(name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>(), std::string("Command ") + name + " not found");
  }
  // app_version takes no arguments, and a key it does not list is no reason to refuse the call.
  auto a = test::dispatch("app_version", Json{{"anything", 1}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "0.1.0");
}

TEST(Dispatcher, ArgumentDecodingTexts) {
  // Leaves out both optional keys and sends the Number as the integer 10, so its success shows
  // that each of these is allowed.
  const Json base = {{"apiBaseUrl", "u"}, {"userId", 12}, {"amount", 10}, {"isAdmin", false}};
  EXPECT_EQ(decode_error(base), "<ok>");
  struct Case {
    const char* key;
    Json value;
    const char* expected;
  };
  // 12.0 is refused for an i64 although it is whole, because the JSON type decides.
  // 9223372036854775808 is 2^63, one above the largest i64, and so gets "invalid value" instead of
  // "invalid type". The page case shows that an optional argument may be absent or null but not of
  // the wrong type.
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
    // A fresh copy with one key replaced keeps the other arguments valid, so the error can only
    // come from that key.
    Json args = base;
    args[c.key] = c.value;
    EXPECT_EQ(decode_error(args), c.expected) << c.key;
  }
  // With two keys missing, decoding stops at the first in row order, so userId is not mentioned.
  Json missing = base;
  missing.erase("apiBaseUrl");
  missing.erase("userId");
  EXPECT_EQ(decode_error(missing), "invalid args `apiBaseUrl` for command `probe`: command probe missing required key apiBaseUrl");
  // A bytes payload has no keys at all, and the error again names the row's first argument.
  EXPECT_EQ(command::decode_args(probe_row(), command::Bytes{{1, 2}}).error(),
            "invalid args `apiBaseUrl` for command `probe`: command probe expected a value for key apiBaseUrl but the "
            "IPC call used a bytes payload");
}

TEST(Dispatcher, OptionalArgumentsAndValuesArriveAsSent) {
  // Covers both ways of leaving out an optional argument: page is null and group is absent, and
  // both read as empty. The blanks around the text must survive, and the unlisted key is ignored.
  Json args = {{"apiBaseUrl", "  a  "}, {"userId", -5}, {"amount", 10}, {"isAdmin", true}, {"page", nullptr}, {"extra", 1}};
  auto r = command::decode_args(probe_row(), args);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text("apiBaseUrl"), "  a  ");
  EXPECT_EQ(r->i64("userId"), -5);
  EXPECT_DOUBLE_EQ(r->number("amount"), 10.0);
  EXPECT_TRUE(r->boolean("isAdmin"));
  EXPECT_FALSE(r->opt_i64("page").has_value());
  EXPECT_FALSE(r->opt_text("group").has_value());
}

TEST(Dispatcher, ArgumentsAreReadByKeyAndTheSessionAsOne) {
  // The qualified command::kSession is the library's argument entry, not the string of the same
  // name further down in this file.
  const command::CommandRow row{"probe_session", {command::kSession, {"tokenId", ArgKind::Text}}, nullptr, nullptr};
  const Json session = {{"apiBaseUrl", "u"}, {"token", "t"}, {"userId", 7}};
  Json args = session;
  args["tokenId"] = "k";
  auto r = command::decode_args(row, args);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text("tokenId"), "k");
  const command::Session s = r->session();
  EXPECT_EQ(s.api_base_url, "u");
  EXPECT_EQ(s.token, "t");
  EXPECT_EQ(s.user_id, 7);
  // A key the row does not list is the command's fault: it throws (the dispatcher answers with
  // the text) instead of reading some other argument.
  EXPECT_THROW(r->text("tokenID"), std::out_of_range);

  // The session's keys come first, in their order, with the texts of any other argument.
  EXPECT_EQ(command::decode_args(row, Json{{"tokenId", "k"}}).error(),
            "invalid args `apiBaseUrl` for command `probe_session`: command probe_session missing required key "
            "apiBaseUrl");
  Json wrong = session;
  wrong["token"] = nullptr;
  EXPECT_EQ(command::decode_args(row, wrong).error(),
            "invalid args `token` for command `probe_session`: invalid type: null, expected a string");
}

TEST(Dispatcher, ResponderKeepsTheFirstAnswer) {
  int calls = 0;
  command::Answer seen;
  // The callback writes to locals by reference, which works because the responder is declared
  // after them and so is destroyed first.
  command::Responder r([&](command::Answer a) {
    ++calls;
    seen = std::move(a);
  });
  r.resolve(1);
  r.reject("late");
  // The late reject is dropped, not queued: the count stays at one and the first answer is still
  // the one seen.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(seen.ok);
}

TEST(Dispatcher, TableNamesAreUniqueAndWithinLength) {
  // Holds views, not copies, so the table's names have to outlive this set.
  std::set<std::string_view> names;
  for (const auto& row : app::dispatcher().rows()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // The bounds are exact for the present table: app_version has 11 characters and
    // wallet_create_subscription_payment has 34. A shorter or longer new name needs these numbers
    // changed.
    EXPECT_GE(row.name.size(), 11u);
    EXPECT_LE(row.name.size(), 34u);
    // Comparing the two null checks for inequality demands exactly one handler: a row with both or
    // with neither fails.
    EXPECT_NE(row.sync == nullptr, row.task == nullptr) << row.name;
  }
}

namespace {

// Arguments in decoding order: "key:kind" with kinds t (text), i (i64), n (number), b (boolean),
// ot (optional text), oi (optional i64), r (record).
struct TableRow {
  const char* name;
  std::string args;
  // True when the row has a sync handler, false when it has a task.
  bool sync;
};

constexpr const char* kSession = "apiBaseUrl:t token:t userId:i";

// Renders a row in the notation above, so that one string comparison covers keys, kinds and order.
// A session shows up as its three separate arguments, and tokenId after it gives "apiBaseUrl:t
// token:t userId:i tokenId:t".
std::string describe_args(const command::CommandRow& row) {
  std::string out;
  for (const auto& a : row.args) {
    if (!out.empty()) out += ' ';
    out += std::string(a.key) + ':';
    switch (a.kind) {
      case ArgKind::Text: out += 't'; break;
      case ArgKind::I64: out += 'i'; break;
      case ArgKind::Number: out += 'n'; break;
      case ArgKind::Boolean: out += 'b'; break;
      case ArgKind::OptText: out += "ot"; break;
      case ArgKind::OptI64: out += "oi"; break;
      case ArgKind::Record: out += 'r'; break;
    }
  }
  return out;
}

// Adds the separating blank only when something follows, since describe_args never leaves one at
// the end.
std::string session_and(const char* rest) { return std::string(kSession) + (*rest ? " " : "") + rest; }

}  // namespace

TEST(Dispatcher, TheTableHoldsExactlyTheThirtyFiveCommands) {
  const std::string s = kSession;
  const std::vector<TableRow> expected = {
      {"app_version", "", true},
      {"toggle_balance_hud", "enabled:b", true},
      {"list_monitor_sites", "", true},
      {"upsert_monitor_site", "input:r", true},
      {"delete_monitor_site", "siteId:t", true},
      {"login_with_account", "apiBaseUrl:t account:t password:t", false},
      {"validate_auth_token", s, false},
      {"list_api_tokens", s, false},
      {"create_api_token", session_and("name:t group:ot"), false},
      {"update_api_token_name", session_and("tokenId:t name:t"), false},
      {"update_api_token_group", session_and("tokenId:t group:t"), false},
      {"delete_api_token", session_and("tokenId:t"), false},
      {"get_api_token_key", session_and("tokenId:t"), false},
      {"list_token_groups", s, false},
      {"recent_usage_summary", s, false},
      {"performance_health_summary", s, false},
      {"system_support_info", "apiBaseUrl:t", false},
      {"wallet_summary", s, false},
      {"wallet_topup_info", s, false},
      {"wallet_amount_quote", session_and("amount:n"), false},
      {"wallet_create_payment", session_and("amount:n paymentMethod:t"), false},
      {"wallet_create_subscription_payment", session_and("planId:i paymentProvider:t paymentMethod:t"), false},
      {"wallet_subscription_plans", s, false},
      {"wallet_redeem_code", session_and("code:t"), false},
      {"wallet_billing_history", session_and("isAdmin:b page:oi pageSize:oi"), false},
      {"wallet_affiliate_code", s, false},
      {"environment_status", "", false},
      {"install_ai_tool", "tool:t", false},
      {"configure_ai_tool", "tool:t apiBaseUrl:t apiKey:t", true},
      {"view_tool_config", "tool:t", true},
      {"update_tool_config", "tool:t content:t", true},
      {"list_tool_config_backups", "tool:t", true},
      {"create_tool_config_backup", "tool:t", true},
      {"delete_tool_config_backup", "tool:t backupId:t", true},
      {"restore_tool_config_backup", "tool:t backupId:t", true},
  };
  ASSERT_EQ(expected.size(), 35u);
  // Equal sizes, together with finding each listed name below, rule out an extra command. Adding
  // one means a new line in the list and a higher count here.
  EXPECT_EQ(app::dispatcher().rows().size(), 35u);
  std::size_t sync = 0;
  for (const auto& row : expected) {
    const command::CommandRow* found = app::dispatcher().find(row.name);
    // Must be an ASSERT, as the lines below dereference the pointer.
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_EQ(describe_args(*found), row.args) << row.name;
    EXPECT_EQ(found->sync != nullptr, row.sync) << row.name;
    EXPECT_EQ(found->task != nullptr, !row.sync) << row.name;
    for (const auto& a : found->args) {
      // A Record argument also needs its record description. In this table that concerns only the
      // input of upsert_monitor_site.
      if (a.kind == ArgKind::Record) {
        EXPECT_NE(a.record, nullptr) << row.name;
      }
    }
    sync += row.sync ? 1 : 0;
  }
  // Guards the split as a whole: 12 sync commands leave 23 that run as tasks.
  EXPECT_EQ(sync, 12u);
}
