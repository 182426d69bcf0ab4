#include "app/server_assembly.h"

#include <gtest/gtest.h>

#include "app/not_served_yet.h"
#include "server/core/core_bindings.h"

namespace tavrin {
namespace {

TEST(ServerAssembly, BindsEveryRowAndEveryHookOnce) {
  dispatch_table table;
  server_hooks hooks;
  EXPECT_NE(table.first_unbound_type(), 0u);
  EXPECT_NE(first_unbound_hook(hooks), nullptr);
  assemble_server(table, hooks);
  EXPECT_EQ(table.first_unbound_type(), 0u);
  EXPECT_EQ(first_unbound_hook(hooks), nullptr);
  // The core's own rows get their handlers, every other row the stand-in.
  for (const dispatch_row& row : table.rows()) {
    bool stand_in = table.handler_of(row).stand_in != nullptr;
    bool core = row.type == REQUEST_TYPE_CLIENT_LOGIN || row.type == REQUEST_TYPE_RESPONSE ||
                row.type == REQUEST_TYPE_CLIENT_LOGIN_FOR_32BIT_VERSION ||
                row.type == REQUEST_TYPE_PUBLIC_KEY || row.type == REQUEST_TYPE_LEAVE_AREAS ||
                row.type == REQUEST_TYPE_ENTER_DOMAIN || row.type == REQUEST_TYPE_LEAVE_DOMAIN ||
                row.type == REQUEST_TYPE_STATISTICS_KEEP_ALIVE;
    EXPECT_EQ(stand_in, !core) << row.type;
  }
}

TEST(ServerAssemblyDeathTest, ARowOrHookServedTwiceOrNotAtAllStopsTheStart) {
  // A subsystem that binds a row still named in the not-served list.
  EXPECT_DEATH(
      {
        dispatch_table table;
        bind_core_rows(table);
        table.bind(REQUEST_TYPE_MOVE_OBJECT, [](uint8_t, uint32_t, const uint8_t*) { return 0; });
        bind_not_served_rows(table);
      },
      "bound twice");
  EXPECT_DEATH(
      {
        server_hooks hooks;
        TAVRIN_BIND_HOOK(hooks, mix_voice_tick, [] {});
        bind_not_served_hooks(hooks);
      },
      "bound twice: mix_voice_tick");
  // A row that nobody serves.
  EXPECT_DEATH(
      {
        dispatch_table table;
        bind_not_served_rows(table);
        table.require_every_row_bound();
      },
      "has no handler");
  EXPECT_DEATH(require_every_hook_bound(server_hooks{}), "no binding: move_relay_step_1");
}

}  // namespace
}  // namespace tavrin
