/*
 * Checks the bridge through which pages call into the program. A request is first judged by its
 * facts and becomes a refusal, a failure, a command call or a token protection job. Bodies are
 * read by a quick reader for the usual shape or by the full one, and both must agree. A call then
 * goes to the command dispatcher or to a registered plugin operation, subject to the caller and
 * the capability list, and is answered through a responder. Tests of routing use the fixture;
 * those of judging and parsing call the functions directly.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "config/capabilities.hpp"
#include "shell/bridge.hpp"
#include "shell/events.hpp"
#include "shell/navigation.hpp"
#include "shell/plugins.hpp"
#include "bridge_fixture.hpp"
#include "shell_fakes.hpp"

using namespace qv;
using test::local;
using test::remote;
using test::text_of;
using Fixture = test::BridgeFixture;

TEST(Bridge, RoutesCommandsAndRefusesForeignPages) {
  Fixture f;
  auto ok = f.call("app_version", json::Json::object(), local("main", "main"));
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(text_of(ok), "0.1.0");

  // An unknown name from a local page is reported as not found, unlike the ACL message that the
  // remote page gets below.
  auto unknown = f.call("app_versio", json::Json::object(), local("balance-hud", "balance-hud"));
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(text_of(unknown), "Command app_versio not found");

  // A remote page in the payment view never reaches the dispatcher, whatever it asks for.
  f.dispatched.clear();
  // Known and unknown names get the same ACL answer, so a refusal does not tell the remote page
  // which commands exist.
  for (const char* name : {"app_version", "wallet_summary", "no_such_command"}) {
    auto refused = f.call(name, json::Json::object(), remote("main", "payment"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(text_of(refused), std::string("Command ") + name + " not allowed by ACL");
  }
  EXPECT_TRUE(f.dispatched.empty());
}

namespace {

// An outcome as one line: "403 TYPE BODY", "failed: TEXT", "invoke CMD ARGS from WINDOW/VIEW
// page V.G ours|not ours", "protect TEXT" or "unprotect TEXT".
std::string summary(const shell::BridgeOutcome& outcome) {
  // std::visit requires an overload for each alternative of the outcome, so a new kind of outcome
  // will not compile here until it has its own line format.
  struct {
    std::string operator()(const shell::BridgeRefusal& r) const {
      return std::to_string(r.status) + " " + std::string(r.content_type) + " " + std::string(r.body);
    }
    std::string operator()(const shell::BridgeFailure& f) const { return "failed: " + f.text; }
    std::string operator()(const shell::BridgeInvoke& c) const {
      return "invoke " + c.cmd + " " + c.args.dump() + " from " + c.caller.window_label + "/" + c.caller.webview_label +
             " page " + std::to_string(c.caller.page.view) + "." + std::to_string(c.caller.page.generation) +
             (c.caller.local ? " ours" : " not ours");
    }
    std::string operator()(const shell::BridgeProtect& p) const { return (p.seal ? "protect " : "unprotect ") + p.text; }
  } line;
  return std::visit(line, outcome);
}

}  // namespace

// Whether a request reaches a command, a plugin operation or the token protection, and as
// whose call, follows from its facts alone: the header, the Origin, the calling view, the body.
TEST(Bridge, RequestsAreJudgedByTheirFacts) {
  // None leaves the request without a caller, Ours is the main view, and Remote is the payment
  // view with local set to false.
  enum class View { None, Ours, Remote };
  // The defaults describe a valid request from our own page, so a case names only the facts that
  // differ. Designated initializers must follow the order of these members, so moving one breaks
  // the table below.
  struct Case {
    const char* what;
    std::string endpoint = "invoke";
    std::string method = "POST";
    std::optional<std::string> header = "1";
    // No Origin at all is accepted as ours for a local view, whereas an empty one is not.
    std::optional<std::string> origin = std::nullopt;
    View view = View::Ours;
    std::string_view body = R"({"cmd":"app_version","args":{"a":1}})";
    std::optional<std::string> read_error = std::nullopt;
    std::string outcome;
  };
  const std::string forbidden = "403 text/plain; charset=utf-8 forbidden";
  // In "page 4.2", 4 is the view and 2 the generation, both copied from the caller set up in the
  // loop below.
  const std::string ours = R"(invoke app_version {"a":1} from main/main page 4.2 ours)";
  const std::string not_ours = R"(invoke app_version {"a":1} from main/main page 4.2 not ours)";
  // The view alone makes this caller foreign: sending our own Origin does not change it. A foreign
  // Origin, in turn, is enough to make a local view foreign.
  const std::string remote_page = R"(invoke app_version {"a":1} from main/payment page 9.1 not ours)";
  // Blanks after the object are legal JSON, so the padded body still parses and only its length
  // can decide. The limit itself is allowed, and one byte more fails.
  const std::string at_limit = [] {
    std::string b = R"({"cmd":"app_version","args":{}})";
    b.resize(shell::kMaxBridgeBody, ' ');
    return b;
  }();
  const std::string over_limit = at_limit + " ";
  // Cases with two faults pin the order of the checks. The gate comes before the endpoint, so an
  // unknown endpoint with GET is forbidden. The JSON check comes before both the endpoint name and
  // the right to use protect, so a bad body gives the same message in either case.
  const Case cases[] = {
      {.what = "our page", .outcome = ours},
      {.what = "our Origin", .origin = "quenvara://localhost", .outcome = ours},
      // The gate: header, method, a web view of ours. Nothing else is read.
      {.what = "no bridge header", .header = std::nullopt, .outcome = forbidden},
      {.what = "header 0", .header = "0", .outcome = forbidden},
      {.what = "header empty", .header = "", .outcome = forbidden},
      {.what = "header true", .header = "true", .outcome = forbidden},
      {.what = "GET", .method = "GET", .outcome = forbidden},
      {.what = "no method", .method = "", .outcome = forbidden},
      {.what = "lower-case post", .method = "post", .outcome = forbidden},
      {.what = "no web view", .view = View::None, .outcome = forbidden},
      {.what = "no web view, protect", .endpoint = "protect", .view = View::None, .outcome = forbidden},
      {.what = "no header, protect", .endpoint = "protect", .header = std::nullopt, .outcome = forbidden},
      // Past the gate, but not one of our pages: called as a foreign caller.
      {.what = "foreign Origin", .origin = "https://evil.example", .outcome = not_ours},
      {.what = "opaque Origin", .origin = "null", .outcome = not_ours},
      {.what = "empty Origin", .origin = "", .outcome = not_ours},
      {.what = "our Origin with a path", .origin = "quenvara://localhost/", .outcome = not_ours},
      {.what = "another host of our scheme", .origin = "quenvara://otherhost", .outcome = not_ours},
      {.what = "remote page", .view = View::Remote, .outcome = remote_page},
      {.what = "remote page, our Origin", .origin = "quenvara://localhost", .view = View::Remote,
       .outcome = remote_page},
      // Invoke bodies: the interface's shape and any other object with the same members.
      {.what = "members reordered", .body = R"({"args":{"a":1},"cmd":"app_version"})", .outcome = ours},
      {.what = "no args", .body = R"({"cmd":"app_version"})",
       .outcome = "invoke app_version {} from main/main page 4.2 ours"},
      {.what = "args null", .body = R"({"cmd":"app_version","args":null})",
       .outcome = "invoke app_version {} from main/main page 4.2 ours"},
      {.what = "plugin name", .body = R"({"cmd":"plugin:window|start_dragging","args":{}})",
       .outcome = "invoke plugin:window|start_dragging {} from main/main page 4.2 ours"},
      {.what = "empty body", .body = "", .outcome = "failed: the bridge request is not a JSON object"},
      {.what = "array", .body = "[1]", .outcome = "failed: the bridge request is not a JSON object"},
      {.what = "text", .body = R"("app_version")", .outcome = "failed: the bridge request is not a JSON object"},
      {.what = "byte-order mark", .body = "\xEF\xBB\xBF{\"cmd\":\"app_version\"}",
       .outcome = "failed: the bridge request is not a JSON object"},
      {.what = "trailing data", .body = R"({"cmd":"app_version"} x)",
       .outcome = "failed: the bridge request is not a JSON object"},
      {.what = "no cmd", .body = R"({"args":{}})", .outcome = "failed: the bridge request names no command"},
      {.what = "cmd a number", .body = R"({"cmd":1,"args":{}})", .outcome = "failed: the bridge request names no command"},
      {.what = "bad body from a foreign page", .origin = "https://evil.example", .body = "x",
       .outcome = "failed: the bridge request is not a JSON object"},
      {.what = "read error", .read_error = "connection reset", .outcome = "failed: connection reset"},
      {.what = "body at the limit", .body = at_limit, .outcome = "invoke app_version {} from main/main page 4.2 ours"},
      {.what = "body over the limit", .body = over_limit, .outcome = "failed: the request is too large"},
      // The token protection: our own pages only.
      {.what = "protect", .endpoint = "protect", .body = R"({"op":"protect","text":"secret"})",
       .outcome = "protect secret"},
      {.what = "unprotect", .endpoint = "protect", .body = R"({"op":"unprotect","text":"qv1:abc"})",
       .outcome = "unprotect qv1:abc"},
      {.what = "protect, remote page", .endpoint = "protect", .view = View::Remote,
       .body = R"({"op":"protect","text":"secret"})", .outcome = "failed: not allowed"},
      {.what = "protect, foreign Origin", .endpoint = "protect", .origin = "https://evil.example",
       .body = R"({"op":"protect","text":"secret"})", .outcome = "failed: not allowed"},
      {.what = "protect, remote page, bad body", .endpoint = "protect", .view = View::Remote, .body = "x",
       .outcome = "failed: the bridge request is not a JSON object"},
      {.what = "protect, unknown op", .endpoint = "protect", .body = R"({"op":"seal","text":"secret"})",
       .outcome = "failed: the protection request is malformed"},
      {.what = "protect, no text", .endpoint = "protect", .body = R"({"op":"protect"})",
       .outcome = "failed: the protection request is malformed"},
      {.what = "protect, text a number", .endpoint = "protect", .body = R"({"op":"protect","text":1})",
       .outcome = "failed: the protection request is malformed"},
      {.what = "protect, an invoke body", .endpoint = "protect",
       .outcome = "failed: the protection request is malformed"},
      {.what = "protect, not an object", .endpoint = "protect", .body = "[]",
       .outcome = "failed: the bridge request is not a JSON object"},
      // Other endpoints.
      {.what = "unknown endpoint", .endpoint = "other", .outcome = "failed: unknown bridge endpoint"},
      {.what = "no endpoint", .endpoint = "", .outcome = "failed: unknown bridge endpoint"},
      {.what = "endpoint with a slash", .endpoint = "invoke/", .outcome = "failed: unknown bridge endpoint"},
      {.what = "unknown endpoint, GET", .endpoint = "other", .method = "GET", .outcome = forbidden},
      {.what = "unknown endpoint, bad body", .endpoint = "other", .body = "x",
       .outcome = "failed: the bridge request is not a JSON object"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that no header, Origin or caller is left over from the one
    // before.
    shell::BridgeRequest facts;
    facts.endpoint = c.endpoint;
    facts.method = c.method;
    facts.bridge_header = c.header;
    facts.origin = c.origin;
    // The caller holds the window label, the view label, the page as view and generation, and
    // whether the view is local. For View::None neither line applies and the caller stays unset.
    if (c.view == View::Ours) facts.caller = shell::BridgeCallerView{"main", "main", {4, 2}, true};
    if (c.view == View::Remote) facts.caller = shell::BridgeCallerView{"main", "payment", {9, 1}, false};
    int reads = 0;
    // The body is handed over as a function, which lets the test count how often it is read. The
    // returned view points to text that outlives the decision: a literal or one of the two strings
    // built above.
    facts.read_body = [&]() -> Result<std::string_view> {
      ++reads;
      if (c.read_error) return err(*c.read_error);
      return c.body;
    };
    // The whole outcome is compared as one line, so a right decision with the wrong caller, page
    // or arguments fails as well.
    EXPECT_EQ(summary(shell::decide_bridge_request(facts)), c.outcome) << c.what;
    // A refused request's body is never read; any other is read once.
    EXPECT_EQ(reads, c.outcome == forbidden ? 0 : 1) << c.what;
  }
}

TEST(Bridge, RequestBodiesAreParsedWithTheStrictRules) {
  // Nesting is allowed to 128 levels, and the 129th is refused. Both texts are otherwise valid, so
  // depth alone decides.
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  struct Case {
    std::string body;
    bool parsed;
  };
  const Case cases[] = {
      {R"({"cmd":"app_version","args":{}})", true},
      {R"({"cmd":"a","args":{"s":"[[[{{{\"]]"}})", true},  // brackets inside strings do not nest
      {R"({"cmd":"a","cmd":"b"})", true},                    // the last repeat wins
      {R"({"n":18446744073709551616})", true},               // beyond 64 bits: floating point
      {deep_ok, true},
      {too_deep, false},
      {"\xEF\xBB\xBF{}", false},   // byte-order mark
      {R"({"cmd":"a"} x)", false},   // trailing data
      {R"({"cmd":"\ud800"})", false},  // lone surrogate
      {"{\"cmd\":\"\xC3\"}", false},  // invalid UTF-8
      {"{\"cmd\":\"a\nb\"}", false},  // raw control character in a string
      {R"({"n":1e400})", false},     // beyond the double range
      {"", false},
  };
  // Each body goes through both the bridge's reader and the general strict one, so a rule changed
  // in just one of them fails here.
  for (const auto& c : cases) {
    EXPECT_EQ(qv::shell::parse_bridge_body(c.body).has_value(), c.parsed) << c.body;
    EXPECT_EQ(static_cast<bool>(qv::json::parse_json(c.body)), c.parsed) << "strict reader: " << c.body;
  }
  auto v = qv::shell::parse_bridge_body(R"({"cmd":"a","cmd":"b","args":{"x":[1,2]}})");
  // Ends the test on a failed parse, because the lines below dereference the result.
  ASSERT_TRUE(v);
  // Success alone would not show which repeat was kept; the value proves it is the second.
  EXPECT_EQ((*v)["cmd"], "b");
  EXPECT_EQ((*v)["args"]["x"][1], 2);
}

// Invoke bodies in the interface's own shape skip building the outer object; whatever they
// give must be what the full reading gives, and any other shape is left to the full reading.
TEST(Bridge, PlainInvokeBodiesReadAsTheFullReaderReadsThem) {
  // The outer object counts as one level. With 127 arrays the body reaches the limit of 128, and
  // with 128 arrays it is one level too deep, although the arguments alone would pass.
  const std::string deep_args = R"({"cmd":"a","args":)" + std::string(127, '[') + std::string(127, ']') + "}";
  const std::string too_deep_args = R"({"cmd":"a","args":)" + std::string(128, '[') + std::string(128, ']') + "}";
  // A false here does not mean the body is invalid. {"cmd":"a"} and reordered members are valid
  // JSON objects, but not in the shape that the quick reader takes.
  struct Case {
    std::string body;
    bool plain;  // read without the full reader
  };
  const Case cases[] = {
      {R"({"cmd":"app_version","args":{}})", true},
      {R"({"cmd":"plugin:window|start_dragging","args":{}})", true},
      {R"({"cmd":"a","args":{"s":"[[{\"}]]","n":[1,2.5,null]}})", true},
      {R"({"cmd":"a","args":null})", true},
      {R"({"cmd":"a","args":"text"})", true},
      {R"({"cmd":"a","args": {} })", true},
      {R"({"cmd":"","args":{}})", true},
      {deep_args, true},
      {too_deep_args, false},
      {R"({"cmd":"a","args":{},"cmd":"b"})", false},  // a repeat after the arguments
      {R"({"cmd":"a","args":{}} x)", false},          // anything after the closing brace
      {" {\"cmd\" : \"a\",\n\t\"args\": { }\r\n} ", true},  // blanks between tokens
      {R"({"cmd": "app_version", "args": {}})", true},
      {R"({"cmd":"a" "args":{}})", false},
      {R"({"cmd":"a","args":{}}})", false},
      {R"({"cmd":"a","args":})", false},
      {R"({"cmd":"a","args":{"x":1})", false},
      {R"({"cmd":"a\u005fb","args":{}})", false},     // escapes in the name
      {"{\"cmd\":\"caf\xC3\xA9\",\"args\":{}}", false},  // non-ASCII name
      {"{\"cmd\":\"a\tb\",\"args\":{}}", false},       // raw control character
      {"{\"cmd\":\"a\t\",\"args\":{}}", false},
      {"{\"cmd\":\"a\n\",\"args\":{}}", false},
      {R"({"cmd":"a","args":{"s":"\ud800"}})", false},  // lone surrogate in the arguments
      {"{\"cmd\":\"a\",\"args\":{\"s\":\"\xC3\"}}", false},  // invalid UTF-8 in the arguments
      {R"({"cmd":"a","args":{"n":1e400}})", false},
      {R"({"cmd":"a","args":{} ,})", false},
      {R"({"cmd":"a","args":{}}{})", false},
      {R"({"args":{},"cmd":"a"})", false},
      {R"({"cmd":"a"})", false},
      {R"({"cmd":"}","args":{}})", true},
      {"", false},
      // The JSON library ends its input at a NUL byte: arguments cut there would read as valid.
      {std::string(R"({"cmd":"a","args":2)") + '\0' + R"(,"x":3})", false},
      {std::string(R"({"cmd":"a","args":{}})") + '\0', false},
  };
  for (const auto& c : cases) {
    auto plain = qv::shell::read_plain_invoke(c.body);
    // Taking too much is an error just as taking too little is. With a second cmd after the
    // arguments, the quick reader would answer "a" where the full one answers "b".
    EXPECT_EQ(plain.has_value(), c.plain) << c.body;
    // A body left to the full reader gives no quick result, so there is nothing to compare.
    if (!plain) continue;
    auto full = qv::shell::parse_bridge_body(c.body);
    // The full reader must accept whatever the quick one took. This also guards the dereferences
    // in the two comparisons below.
    ASSERT_TRUE(full && full->is_object()) << c.body;
    EXPECT_EQ(plain->cmd, (*full)["cmd"].get<std::string>()) << c.body;
    // The arguments are compared as parsed values. A null stays null at this stage; the request
    // test above shows it becoming {} only in the final call.
    EXPECT_EQ(plain->args, (*full)["args"]) << c.body;
  }
}

TEST(Bridge, AnswerValuesAreWrittenAsTheCompactWriterWritesThem) {
  // The expected text is not spelled out: the compact writer sets the standard. The cases cover
  // quotes, backslashes, control characters, non-ASCII text and a broken UTF-8 byte, where a
  // separate way of writing strings could differ. In the parsed object, b stands before a, an
  // order that json::Ordered keeps.
  const json::Ordered cases[] = {
      "0.1.0",
      "",
      "https://gw.example/v1?a=1&b=2",
      "say \"hi\"",
      "back\\slash",
      "line\nbreak",
      "\x7f",
      "余额",
      "bad \xC3 byte",
      nullptr,
      true,
      42,
      -1.5,
      json::Ordered::parse(R"({"b":1,"a":[1,"x"]})"),
  };
  // The value is printed through the compact writer, so a failure message shows the text that was
  // expected.
  for (const auto& v : cases) EXPECT_EQ(qv::shell::answer_json(v), json::dump_compact(v)) << json::dump_compact(v);
}

TEST(Bridge, PluginOperationsAreCheckedAgainstTheCapabilityList) {
  Fixture f;
  // Both operations below add to this count, so the final check also shows that no refused call
  // ran its operation.
  int ran = 0;
  // Registering an operation does not grant it. A call needs both an implementation and an entry
  // in the capability list for the calling window.
  f.bridge.add_operation("plugin:window|start_dragging", [&](shell::PluginCall call) {
    ++ran;
    EXPECT_EQ(call.caller.window_label, "balance-hud");
    call.responder.resolve(nullptr);
  });
  f.bridge.add_operation("plugin:window|close", [&](shell::PluginCall call) { ++ran; call.responder.resolve(nullptr); });

  EXPECT_TRUE(f.call("plugin:window|start_dragging", json::Json::object(), local("balance-hud", "balance-hud")).ok);
  // Registered, but not granted: refused before it runs.
  auto close = f.call("plugin:window|close", json::Json::object(), local("main", "main"));
  // The refusal speaks of the ACL although the operation exists, while the granted but
  // unregistered title below is "not found". The two texts tell a missing grant from a missing
  // implementation.
  EXPECT_EQ(text_of(close), "Command plugin:window|close not allowed by ACL");
  // Granted, but nothing implements it.
  auto title = f.call("plugin:window|title", json::Json::object(), local("main", "main"));
  EXPECT_EQ(text_of(title), "Command plugin:window|title not found");
  // Not from a remote page, not from an unknown window.
  EXPECT_EQ(text_of(f.call("plugin:window|start_dragging", json::Json::object(), remote("main", "payment"))),
            "Command plugin:window|start_dragging not allowed by ACL");
  // The view is local, but its window label has no grant for this operation, so being one of our
  // pages is not enough.
  EXPECT_EQ(text_of(f.call("plugin:window|start_dragging", json::Json::object(), local("devtools", "devtools"))),
            "Command plugin:window|start_dragging not allowed by ACL");
  // Of the five calls, only the one from balance-hud ran its operation.
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(f.dispatched.empty());  // plugin names never reach the dispatcher
}

TEST(Bridge, OperationsMayAnswerLaterAndOnlyOnce) {
  Fixture f;
  // Keeps the responder after the operation has returned, as an operation does when its result
  // comes later.
  command::Responder kept;
  f.bridge.add_operation("plugin:updater|check", [&](shell::PluginCall call) { kept = call.responder; });
  int answers = 0;
  // The request is passed to handle() directly with a counting responder, so both a missing and a
  // second answer can be seen.
  f.bridge.handle("plugin:updater|check", json::Json::object(), local("main", "main"), &f.app,
                  command::Responder([&](command::Answer) { ++answers; }));
  // Returning without an answer must not cause the bridge to send one in the operation's place.
  EXPECT_EQ(answers, 0);
  kept.resolve(nullptr);
  // The first answer settles the call. A later one is dropped without an error, even if it is of
  // the other kind, so the count stays at 1.
  kept.reject("again");
  EXPECT_EQ(answers, 1);
}

TEST(Bridge, ChannelsCarryMessagesToTheCallingPage) {
  Fixture f;
  f.bridge.add_operation("plugin:updater|download_and_install", [](shell::PluginCall call) {
    // The argument is looked up by name and must be an object holding a channel id under
    // __qvChannel. Anything else gives an error, which is passed on as the answer before any
    // message is sent.
    auto ch = call.channel("onEvent");
    if (!ch) return call.responder.reject(ch.error());
    ch->send({{"event", "Started"}, {"data", {{"contentLength", 10}}}});
    ch->send({{"event", "Finished"}});
    call.responder.resolve(nullptr);
  });
  // The id 7 names the channel within the page, and the last argument of local() sets the view to
  // 3. Messages must carry both, because the id alone does not say which page is meant.
  auto ok = f.call("plugin:updater|download_and_install", {{"onEvent", {{"__qvChannel", 7}}}}, local("main", "main", 3));
  EXPECT_TRUE(ok.ok);
  ASSERT_EQ(f.sink->channel_messages.size(), 2u);
  // The message goes to view 3, generation 1, the page that made the call.
  EXPECT_EQ(f.sink->channel_messages[0].page, (shell::PageRef{3, 1}));
  EXPECT_EQ(f.sink->channel_messages[0].id, 7u);
  // Members are written in key order, so data comes before event although event was given first.
  EXPECT_EQ(f.sink->channel_messages[0].json, R"({"data":{"contentLength":10},"event":"Started"})");

  // A bare number is not taken as a channel id. The message names the argument and the operation
  // without its plugin prefix.
  auto bad = f.call("plugin:updater|download_and_install", {{"onEvent", 7}}, local("main", "main"));
  EXPECT_EQ(text_of(bad), "invalid args `onEvent` for command `download_and_install`: expected a channel");
}
