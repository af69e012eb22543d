/*
 * Drives the event bus through the bridge, the way pages use it, and reads the delivered events
 * from the fixture's sink. Pages subscribe with listen, the test emits on the bus, and the
 * subscriptions are then taken away step by step. The steps build on each other, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "shell/events.hpp"

using namespace qv;
using test::local;
using test::text_of;
using Fixture = test::BridgeFixture;

TEST(Events, ListenersGetTheirEventsOnTheirOwnPages) {
  Fixture f;
  auto bus = std::make_shared<shell::EventBus>(f.sink);
  shell::add_event_operations(f.bridge, bus);

  auto main_id = f.call("plugin:event|listen", {{"event", "balance-hud-closed"}, {"handler", 11}}, local("main", "main", 1));
  ASSERT_TRUE(main_id.ok) << text_of(main_id);
  ASSERT_TRUE(f.call("plugin:event|listen", {{"event", "balance-hud-closed"}, {"handler", 12}},
                     local("balance-hud", "balance-hud", 2))
                  .ok);
  ASSERT_TRUE(f.call("plugin:event|listen", {{"event", "wallet-payment-returned"}, {"handler", 13}}, local("main", "main", 1)).ok);

  // emit_to "main" reaches the main window's page only.
  ASSERT_TRUE(bus->emit_to("main", "balance-hud-closed", true));
  // The outer id is the handler number the page passed in, here 11. The id inside the JSON is the
  // one listen returned.
  ASSERT_EQ(f.sink->events.size(), 1u);
  EXPECT_EQ(f.sink->events[0].page.view, 1u);
  EXPECT_EQ(f.sink->events[0].id, 11u);
  EXPECT_EQ(f.sink->events[0].json,
            R"({"event":"balance-hud-closed","id":)" + main_id.value.dump() + R"(,"payload":true})");

  // emit reaches every listener of that event.
  f.sink->events.clear();
  ASSERT_TRUE(bus->emit("balance-hud-closed", true));
  EXPECT_EQ(f.sink->events.size(), 2u);

  // A page that navigated loses its subscriptions; unlisten removes one.
  f.sink->events.clear();
  bus->forget_page({1, 2});
  // Emitting still succeeds when nobody is left to hear it.
  ASSERT_TRUE(bus->emit("wallet-payment-returned", "https://quenvara.com/wallet"));
  EXPECT_TRUE(f.sink->events.empty());
  // Handler 11 went with the page of view 1, so handler 12 in view 2 is the one delivery.
  ASSERT_TRUE(bus->emit("balance-hud-closed", true));
  EXPECT_EQ(f.sink->events.size(), 1u);
  f.sink->events.clear();
  // The id is written out instead of taken from a reply, so this relies on the second listen call
  // above having been given 2.
  f.call("plugin:event|unlisten", {{"event", "balance-hud-closed"}, {"eventId", 2}}, local("balance-hud", "balance-hud", 2));
  ASSERT_TRUE(bus->emit("balance-hud-closed", true));
  EXPECT_TRUE(f.sink->events.empty());

  // Pages can emit too; bad names are refused.
  EXPECT_TRUE(f.call("plugin:event|emit", {{"event", "x"}, {"payload", 1}}, local("main", "main")).ok);
  auto bad = f.call("plugin:event|listen", {{"event", "bad name"}, {"handler", 1}}, local("main", "main"));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(text_of(bad).find("Event name must include only alphanumeric characters"), std::string::npos);
  auto missing = f.call("plugin:event|listen", {{"event", "x"}}, local("main", "main"));
  EXPECT_EQ(text_of(missing), "invalid args `handler` for command `listen`: command listen missing required key handler");
}
