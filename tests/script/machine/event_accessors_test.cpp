// The event accessors read the parameters of the event being run and end
// the run, with their own line and code, outside their events.
#include <gtest/gtest.h>

#include <string>

#include "foundation/bytes.h"
#include "machine_test_support.h"
#include "script/machine/builtin_calls.h"
#include "script/machine/machine.h"

namespace tavrin::script {
namespace {

// Checks the builtins that read the running event's parameters, inside and outside the events they
// belong to. run_accessor wraps a case's body in the named handler, compiles it, lets
// fill_parameters write known bytes into the event context, runs the event and returns the outcome
// as one line. The table test compares that line and the error text with the case. The last test
// skips the script and calls one builtin's body on a machine built by hand.
struct accessor_case {
  const char* handler;  // the event's name in scripts
  uint32_t event;
  const char* body;
  const char* outcome;
  const char* error_text;
};

// Parameters with recognisable values: key bytes 0x10.., the touch mesh
// index 0, positions x 1, height 2, y 3.
void fill_parameters(event_context& c, uint32_t event) {
  std::memset(c.parameters, 0, sizeof c.parameters);
  // Keys are recognised by their first word, read little-endian: bytes 0x10 to 0x13 give
  // 0x13121110 = 319951120. A key at byte 16 starts with 0x20 and gives 0x23222120 = 589439264, as
  // in the click_avatar case. The event branches below then overwrite parts of this pattern.
  for (int i = 0; i < 32; i++) c.parameters[i] = static_cast<uint8_t>(0x10 + i);
  if (event == 2) {  // TOUCH
    // Stored mesh indexes count from 0 and scripts see them from 1, so 0 is said as 1, and the 4
    // and 2 stored further down as 5 and 3.
    put_u32le(c.parameters + 16, 0);
    // The second stored number is the height, which scripts get as z: 1, 2, 3 comes back as x 1, y
    // 3, z 2 and is said as "132".
    for (int k = 0; k < 3; k++) put_u32le(c.parameters + 20 + 4 * k, static_cast<uint32_t>(k + 1));
    for (int k = 0; k < 3; k++) put_u32le(c.parameters + 32 + 4 * k, static_cast<uint32_t>(1000 * (k + 1)));
  }
  if (event == 12) put_u32le(c.parameters + 32, 4);  // IMAGE_DROPPED: mesh index 4
  if (event == 6) {                                 // COLLISION
    c.parameters[20] = 2;
    // The floats follow a single index byte, so they start at the odd offset 21 and are not
    // aligned.
    for (int k = 0; k < 3; k++) put_u32le(c.parameters + 21 + 4 * k, float_bits(static_cast<float>(k + 1)));
  }
  if (event == 22 || event == 19) {  // COLLISION_VEHICLE_OBJECT, _VEHICLE
    put_u32le(c.parameters + 16, float_bits(2.5f));
    // The case says the force with one decimal and then the object id, so "2.54321" is 2.5
    // followed by 4321.
    put_u32le(c.parameters + 20, 4321);
  }
  // The key lies behind a full-length text: count at byte 20, then 1024 two-byte units, 20 + 2 +
  // 2048 = 2070.
  if (event == 4) std::memset(c.parameters + 2070, 0x77, 16);  // MESSAGE_RECEIVED
  c.parameter_length = event_parameter_limit;
}

std::string run_accessor(const accessor_case& a, std::string* error_text) {
  script_instance instance;
  std::string error;
  const std::string params = a.event == 4 ? "int sender, string message" : "";
  const std::string source = std::string("event ") + a.handler + "(" + params + ") { " + a.body + " }";
  // A compile error is returned in place of an outcome line, so a broken case fails with the
  // compiler's message in view.
  if (!testing::load_utf8_script(source, instance, &error)) return "compile: " + error;
  fill_parameters(*instance.context, a.event);
  const event_outcome outcome = run_event(instance, a.event);
  *error_text = outcome.error_text;
  return testing::outcome_line(instance, outcome);
}

// Four collision accessors share the code E_ONLY_IN_EVENT_COLLISION but differ in their message,
// so the outcome alone would not tell which refusal was given. That is why the error text is
// compared as well.
TEST(EventAccessors, ReadTheirEventsAndRefuseTheOthers) {
  const accessor_case cases[] = {
      {"touch", 2, "say(itos(touched_mesh_nr()));", "SUCCESS | said 1 | globals", ""},
      {"image_dropped", 12, "say(itos(touched_mesh_nr()));", "SUCCESS | said 5 | globals", ""},
      {"touch", 2, "key k = touched_avatar(); say(itos(k[0]));", "SUCCESS | said 319951120 | globals", ""},
      {"touch", 2, "world_position p = touched_world_position(); say(itos(p.x) + itos(p.y) + itos(p.z));",
       "SUCCESS | said 132 | globals", ""},
      {"touch", 2, "vector v = touched_mesh_position(); say(ftos(v.x, 0, 1) + ftos(v.y, 0, 1) + ftos(v.z, 0, 1));",
       "SUCCESS | said 1.03.02.0 | globals", ""},
      {"start", 0, "say(itos(touched_mesh_nr()));", "E_ONLY_IN_EVENT_TOUCH | globals",
       "error: only allowed in event touch/image_dropped\n"},
      {"click_avatar", 5, "key k = clicked_avatar(); say(itos(k[0]));", "SUCCESS | said 589439264 | globals", ""},
      {"touch", 2, "key k = clicking_avatar();", "E_ONLY_IN_EVENT_CLICK_AVATAR | globals",
       "error: only allowed in event CLICK_AVATAR\n"},
      {"collision_vehicle_object", 22, "key k = collision_avatar(); say(itos(k[0]));", "SUCCESS | said 319951120 | globals",
       ""},
      {"collision_vehicle_object", 22, "say(itos(collision_mesh_nr()));", "E_ONLY_IN_EVENT_COLLISION | globals",
       "error: only allowed in event COLLISION\n"},
      {"collision", 6, "say(itos(collision_mesh_nr()));", "SUCCESS | said 3 | globals", ""},
      {"collision", 6, "vector v = collision_normal(); say(ftos(v.x, 0, 0) + ftos(v.y, 0, 0) + ftos(v.z, 0, 0));",
       "SUCCESS | said 132 | globals", ""},
      {"touch", 2, "key k = collision_avatar();", "E_ONLY_IN_EVENT_COLLISION | globals",
       "error: only allowed in events COLLISION\n"},
      {"collision_vehicle_object", 22, "say(ftos(collision_force(), 0, 1) + itos(collision_object_id()));",
       "SUCCESS | said 2.54321 | globals", ""},
      {"collision", 6, "float f = collision_force();", "E_ONLY_IN_EVENT_COLLISION | globals",
       "error: only allowed in event COLLISION_VEHICLE_xxx\n"},
      {"collision_vehicle_avatar", 18, "int i = collision_object_id();", "E_ONLY_IN_EVENT_COLLISION | globals",
       "error: only allowed in event COLLISION_VEHICLE_VEHICLE or COLLISION_VEHICLE_OBJECT\n"},
      {"touch", 2, "key k = sender_object_owner();", "E_NOT_ALLOWED_IN_THIS_EVENT | globals",
       "error: only allowed in event message_received\n"},
  };
  for (const accessor_case& a : cases) {
    std::string error_text;
    EXPECT_EQ(run_accessor(a, &error_text), a.outcome) << a.body;
    EXPECT_EQ(error_text, a.error_text) << a.body;
  }
}

// A handler with parameters needs them pushed: the body is called directly.
TEST(EventAccessors, SenderObjectOwnerReadsTheMessagesOwnerKey) {
  event_context context;
  std::vector<uint8_t> state(64), params(64);
  machine m{{{}, {}, state, params}, context, machine_builtins()};
  builtin_args args;
  // The bodies are indexed by distance from the first builtin opcode, not by the opcode itself.
  args.slot = P_SENDER_OBJECT_OWNER - first_builtin_opcode;
  // The segment goes in the top byte and the offset below it is 0, so the key is written to the
  // first 16 bytes of `state`.
  args.destination = segment_state << 24;
  for (uint32_t event : {4u, 23u}) {
    fill_parameters(context, 4);
    // No run_event sets the event number here, so it is set by hand. Both events are accepted and
    // find the key at the same offset.
    context.event_number = event;
    // Without this the second pass could succeed on the key left by the first.
    std::fill(state.begin(), state.end(), 0);
    EXPECT_EQ(machine_builtins().bodies[args.slot](m, args), SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(state.begin(), state.begin() + 16), std::vector<uint8_t>(16, 0x77));
  }
}

}  // namespace
}  // namespace tavrin::script
