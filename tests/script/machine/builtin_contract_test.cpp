// The contract between the interpreter and the built-in bodies, with
// recording body doubles: how a failure ends the run, which code the call
// site gives, the built-ins tested against a value, and what the machine
// does before and after some calls (defaults, checks, joined menu texts,
// the cast_ray retry, the slice charge).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_test_support.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"

namespace tavrin::script {
namespace {

// What the doubles saw.
struct recorded_call {
  // The opcode slot the call came through, as the machine set it in the arguments.
  int slot = 0;
  std::vector<uint32_t> values;
  std::u16string joined;
  // A vector argument as the body receives it, with y and z exchanged by the machine.
  float swapped[3] = {};
  uint32_t ambient = 0;
};
// One entry per body call, in call order. Both lists are shared by the doubles and the tests, so
// each run has to empty them first; run_with_doubles does this on entry.
std::vector<recorded_call> calls;
std::vector<int32_t> statuses;  // answered in turn; the last one repeats

// Takes answers from the front but keeps the last one, so {2, 2, 1} answers 2, 2, 1, 1 and so on,
// and a single answer serves a whole loop. With no answers set it gives 0, which the tests use as
// plain success.
int32_t next_status() {
  if (statuses.empty()) return 0;
  const int32_t s = statuses.front();
  if (statuses.size() > 1) statuses.erase(statuses.begin());
  return s;
}

// Copies the arguments out of the call, so that a test can look at them after the run has ended.
void record(builtin_call& call) {
  recorded_call r;
  r.slot = call.args.slot;
  r.values.assign(call.args.values, call.args.values + builtin_argument_limit);  // the left-out ones hold defaults
  r.joined = call.args.joined_text;
  for (int k = 0; k < 3; k++) r.swapped[k] = call.args.swapped_vector[k];
  r.ambient = call.args.ambient_flag;
  calls.push_back(r);
}

// Records before it looks at the status, so a refused call still counts in calls. The failure text
// is reported only when status_fails says that this status is a failure for this slot: -5 from
// set_object_world_position therefore passes without a message, while -3 from play_sound produces
// one.
int32_t recording_status(builtin_call& call) {
  record(call);
  const int32_t s = next_status();
  if (status_fails(call.args.slot, s)) report_failure(call, "double refused %d", s);
  call.value = 7;
  return s;
}
// The answer is fixed at 0, which btos shows as "false".
uint32_t recording_scalar(builtin_call& call) {
  record(call);
  return 0;
}
// Writes the first value back as text, so a script can say which argument the body was given,
// including one the machine filled in. The copy stops at the end of the buffer, whose size is the
// template argument where the double is bound.
void recording_text(builtin_call& call, std::span<char16_t> buffer) {
  record(call);
  const std::string text = "id " + std::to_string(call.args.values[0]);
  for (size_t i = 0; i < text.size() && i < buffer.size(); i++) buffer[i] = static_cast<char16_t>(text[i]);
}
// A read_line double: writes "line <n>" into the destination's units.
int32_t line_writing_status(builtin_call& call) {
  record(call);
  uint32_t room = 0;
  // The call sets room to the number of 16-bit units the destination can hold, not its bytes.
  uint8_t* units = call.result_units(room);
  const std::string text = "line " + std::to_string(call.int_at(0));
  uint32_t n = 0;
  for (; n < text.size() && n < room; n++) put_u16le(units + 2 * n, static_cast<uint8_t>(text[n]));
  return static_cast<int32_t>(n);
}
// Answers from the calling object alone and ignores the statuses list, so a test of begin_move
// chooses the outcome through the object's id.
int32_t worn_refusing_status(builtin_call& call) {
  record(call);
  if (call.worn()) return report_failure(call, "not allowed for worn object");
  return 0;
}

// Globals the calls use (globals start zeroed).
constexpr const char* prelude = "key k; world_position p; ray_casting rc; int n[6];\n";

// What a test compares after a run: the outcome code with the said texts in one line, the error
// text, and how many runs the event took. A count above 1 means that the script was suspended and
// resumed.
struct run_result {
  std::string outcome;
  std::string error_text;
  uint32_t runs = 0;
};

// Runs `body` of a START handler with every slot in `status_slots` bound
// to the recording status double.
run_result run_with_doubles(const std::string& body, std::vector<int> status_slots, std::vector<int32_t> answers = {},
                            uint32_t object_id = 5) {
  // Starts from empty recordings, so counts and indexes in calls concern this run alone. A test
  // has to check them before it calls this function again.
  calls.clear();
  statuses = std::move(answers);
  script_instance instance;
  std::string error;
  // A script that does not compile comes back as an outcome, so the comparison in the test fails
  // and prints the compiler's message.
  if (!testing::load_utf8_script(std::string(prelude) + "event start() { " + body + " }", instance, &error)) return {"compile: " + error, "", 0};
  // The doubles go in after loading and before the run, into this instance's own table of bodies.
  // The three fixed doubles below are bound afterwards, so listing begin_move in status_slots
  // would have no effect.
  for (int slot : status_slots) instance.builtins.bodies[slot] = status_builtin<recording_status>;
  instance.builtins.bodies[slot_of_opcode(P_AVATAR_ONLINE)] = scalar_builtin<recording_scalar>;
  instance.builtins.bodies[slot_of_opcode(P_OBJECT_NAME)] = text_builtin<32, recording_text>;
  instance.builtins.bodies[slot_of_opcode(P_BEGIN_MOVE)] = status_builtin<worn_refusing_status>;
  instance.context->object_id = object_id;
  const event_outcome outcome = run_event(instance, 0);
  return {testing::outcome_line(instance, outcome), outcome.error_text, outcome.runs};
}

const int play_sound = slot_of_opcode(P_PLAY_SOUND);

// The missing "said b" shows that nothing after the failing call is executed, while "said a" shows
// that earlier effects remain. The double's message arrives with "error: " before it and a line
// end after it.
TEST(BuiltinContract, AFailingBodyEndsTheRunBeforeTheNextStatement) {
  const run_result r = run_with_doubles(R"(say("a"); play_sound("x"); say("b");)", {play_sound}, {-3});
  EXPECT_EQ(r.outcome, "E_BAD_ARGUMENT | said a | globals");
  EXPECT_EQ(r.error_text, "error: double refused -3\n");
}

// The same 0 that a scalar body returns is handed on as a value and is not tested as a status, so
// the next statement runs.
TEST(BuiltinContract, AScalarBodyNeverEndsTheRun) {
  const run_result r = run_with_doubles(R"(say(btos(avatar_online(k))); say("after");)", {});
  EXPECT_EQ(r.outcome, "SUCCESS | said false | said after | globals");
}

// The id with its top bit set is a worn object here, and 5 is an ordinary one. The body reports
// only a text; the code E_MISSING_END_MOVE comes from the place of the call. The second run shows
// that the same call passes for an ordinary object.
TEST(BuiltinContract, AWornObjectCallingBeginMoveEndsWithTheCallSitesCode) {
  const run_result r = run_with_doubles("begin_move();", {}, {}, 0x80000105u);
  EXPECT_EQ(r.outcome, "E_MISSING_END_MOVE | globals");
  EXPECT_EQ(r.error_text, "error: not allowed for worn object\n");
  EXPECT_EQ(run_with_doubles("begin_move();", {}, {}, 5).outcome, "SUCCESS | globals");
}

// Each row fixes one call and the code expected of it. The bodies are doubles, so the code cannot
// come from them.
TEST(BuiltinContract, TheCallSiteGivesTheCodeWhateverTheBodyAnswers) {
  struct row {
    const char* call;
    int slot;
    const char* outcome;
  };
  // The arguments have to get past the checks made before the body, or the row would test those
  // instead. That is why sudoku is given two strings of 81: with 80 for the first it already ends
  // in E_STRING_TOO_LONG.
  const row rows[] = {
      {"key k = touched_avatar();", slot_of_opcode(P_TOUCHED_AVATAR), "E_ONLY_IN_EVENT_TOUCH | globals"},
      {"key k = clicked_avatar();", slot_of_opcode(P_CLICKED_AVATAR), "E_ONLY_IN_EVENT_CLICK_AVATAR | globals"},
      {"float f = collision_force();", slot_of_extended(P_COLLISION_FORCE), "E_ONLY_IN_EVENT_COLLISION | globals"},
      {"key k = sender_object_owner();", slot_of_opcode(P_SENDER_OBJECT_OWNER), "E_NOT_ALLOWED_IN_THIS_EVENT | globals"},
      {"end_move();", slot_of_opcode(P_END_MOVE), "E_BAD_SEQUENCE | globals"},
      {"set_listen_range(1.0);", slot_of_opcode(P_SET_LISTEN_RANGE), "E_BAD_SEQUENCE | globals"},
      {"set_arm_power(1);", slot_of_extended(P_SET_ARM_POWER), "E_BAD_SEQUENCE | globals"},
      {"string(81) g; string(81) s; sudoku(out g, out s, 30);", slot_of_extended(P_SUDOKU), "E_INTERN_ERROR | globals"},
      {"give_inventory(\"x\");", slot_of_opcode(P_GIVE_INVENTORY), "E_BAD_ARGUMENT | globals"},
      {"set_mesh_position(1, {1.0, 2.0, 3.0});", slot_of_opcode(P_SET_MESH_POSITION), "E_BAD_ARGUMENT | globals"},
  };
  for (const row& r : rows) {
    // Three different negative answers have to give one and the same code, which shows that the
    // size of the answer plays no part.
    for (int32_t answer : {-1, -1000, -99}) {
      EXPECT_EQ(run_with_doubles(r.call, {r.slot}, {answer}).outcome, r.outcome) << r.call << " answered " << answer;
    }
  }
}

// For these built-ins a negative answer need not be a failure. The rows put an ending answer
// beside a passing one: -1024 ends set_object_world_position but -5 is returned to the script, -11
// ends rezz_object_relative but -10 is returned, and -99 ends end_move2 but -1 is returned.
TEST(BuiltinContract, ThreeBuiltInsAreTestedAgainstAValue) {
  struct row {
    const char* call;
    int slot;
    int32_t answer;
    const char* outcome;
  };
  // Appended to every call, so a passing row also proves that the script receives the body's
  // answer unchanged.
  const std::string say_it = "say(itos(r));";
  const row rows[] = {
      {"int r = set_object_world_position(3, p);", slot_of_opcode(P_SET_OBJECT_WORLD_POSITION), -1024,
       "E_BAD_ARGUMENT | globals"},
      {"int r = set_object_world_position(3, p);", slot_of_opcode(P_SET_OBJECT_WORLD_POSITION), -5,
       "SUCCESS | said -5 | globals"},
      {"int r = rezz_object_relative(\"o\");", slot_of_opcode(P_REZZ_OBJECT_RELATIVE), -11, "E_BAD_ARGUMENT | globals"},
      {"int r = rezz_object_relative(\"o\");", slot_of_opcode(P_REZZ_OBJECT_RELATIVE), -10, "SUCCESS | said -10 | globals"},
      {"int r = rezz_object_absolute(\"o\", p);", slot_of_opcode(P_REZZ_OBJECT_ABSOLUTE), 42,
       "SUCCESS | said 42 | globals"},
      {"int r = end_move2();", slot_of_opcode(P_END_MOVE2), -99, "E_BAD_ARGUMENT | globals"},
      {"int r = end_move2();", slot_of_opcode(P_END_MOVE2), -1, "SUCCESS | said -1 | globals"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(run_with_doubles(r.call + say_it, {r.slot}, {r.answer}).outcome, r.outcome) << r.call << " answered " << r.answer;
  }
}

// Twelve gifts use up more than one slice, so the event needs at least three runs. The exact count
// of twelve body calls shows that resuming neither repeats a gift nor skips one. The number of
// runs is only bounded from below, so the charge may grow without breaking the test.
TEST(BuiltinContract, GivingChargesTheSliceSoThatALoopSuspends) {
  const run_result r = run_with_doubles(R"(int i; for (i = 0; i < 12; i++) give_inventory("x"); say("done");)",
                                        {slot_of_opcode(P_GIVE_INVENTORY)});
  EXPECT_EQ(r.outcome, "SUCCESS | said done | globals");
  EXPECT_GE(r.runs, 3u);
  EXPECT_EQ(calls.size(), 12u);
}

// --- what the machine does around the calls ---------------------------------------

TEST(CallPreparation, ChecksBeforeTheBodyAndTreatmentOfItsAnswer) {
  // body_calls tells a refusal before the body, 0, from a call that got through, 1. The outcome
  // alone could not show that the body was left untouched.
  struct row {
    const char* call;
    int slot;
    const char* outcome;
    size_t body_calls;
  };
  // For set_mesh_uv the second argument decides how many of the later ones are needed. With 0 both
  // none and the full list pass, but two numbers without a flag do not. With 4 one flag passes and
  // two are refused; with 3 two flags pass; with 2 one flag is refused.
  const int uv = slot_of_opcode(P_SET_MESH_UV);
  const int chess = slot_of_extended(P_CHESS_PLAY);
  // Limits are tested on both sides where possible: timer 15 passes and 16 is refused, and
  // chess_play accepts string(50) for its first result but not string(49). The move "e2e4x" is
  // refused for its own length, although both of its destinations are large enough.
  const row rows[] = {
      {"set_mesh_uv(1, 0);", uv, "SUCCESS | globals", 1},
      {"set_mesh_uv(1, 0, 0.5, 0.5, true, false, true);", uv, "SUCCESS | globals", 1},
      {"set_mesh_uv(1, 0, 0.5, 0.5);", uv, "E_BAD_ARGUMENT | globals", 0},
      {"set_mesh_uv(1, 2, 0.5, 0.5, true);", uv, "E_BAD_ARGUMENT | globals", 0},
      {"set_mesh_uv(1, 4, 0.5, 0.5, true);", uv, "SUCCESS | globals", 1},
      {"set_mesh_uv(1, 4, 0.5, 0.5, true, true);", uv, "E_BAD_ARGUMENT | globals", 0},
      {"set_mesh_uv(1, 3, 0.5, 0.5, true, true);", uv, "SUCCESS | globals", 1},
      {"set_mesh_uv(1, 1, 0.5);", uv, "E_BAD_ARGUMENT | globals", 0},
      {"set_mesh_uv(1, 6, 0.5, 0.5);", uv, "E_BAD_ARGUMENT | globals", 0},
      {"play_sound(\"s\", 1.5);", play_sound, "E_BAD_ARGUMENT | globals", 0},
      {"play_sound(\"s\", 0.5, 1024.5);", play_sound, "E_BAD_ARGUMENT | globals", 0},
      {"start_timer(16, 1.0);", slot_of_opcode(P_START_TIMER), "E_BAD_ARGUMENT | globals", 0},
      {"start_timer(15, 1.0);", slot_of_opcode(P_START_TIMER), "SUCCESS | globals", 1},
      {"set_listen_range(256.5);", slot_of_opcode(P_SET_LISTEN_RANGE), "E_BAD_ARGUMENT | globals", 0},
      {"string(0) s = read_line(\"t\", 1);", slot_of_opcode(P_READ_LINES), "E_BAD_ARGUMENT | globals", 0},
      {"string(1) s = read_line(\"t\", 1);", slot_of_opcode(P_READ_LINES), "SUCCESS | globals", 1},
      {"string(9) s = read_line(\"t\", 0);", slot_of_opcode(P_READ_LINES), "E_BAD_ARGUMENT | globals", 0},
      {"string(50) m; string(14) v; int t; int i; int r = chess_play(\"e2e4x\", out m, out v, out t, out i);", chess,
       "E_STRING_TOO_LONG | globals", 0},
      {"string(49) m; string(14) v; int t; int i; int r = chess_play(\"e2e4\", out m, out v, out t, out i);", chess,
       "E_STRING_TOO_LONG | globals", 0},
      {"string(50) m; string(14) v; int t; int i; int r = chess_play(\"e2e4\", out m, out v, out t, out i); say(itos(r));", chess,
       "SUCCESS | said 0 | globals", 1},
      {"string(8) s = image(\"i\");", slot_of_opcode(P_IMAGE), "E_STRING_TOO_LONG | globals", 0},
      {"string(80) g; string(81) s; sudoku(out g, out s, 30);", slot_of_extended(P_SUDOKU), "E_STRING_TOO_LONG | globals", 0},
      {"int t; string(31) s; compte_est_bon(n, 100, out t, out s);", slot_of_opcode(P_COMPTE_EST_BON),
       "E_STRING_TOO_LONG | globals", 0},
      {"int i = 0; string(31) s = next_worn_object(k, ref i);", slot_of_extended(P_NEXT_WORN_OBJECT),
       "E_STRING_TOO_LONG | globals", 0},
  };
  for (const row& r : rows) {
    EXPECT_EQ(run_with_doubles(r.call, {r.slot}).outcome, r.outcome) << r.call;
    // The helper emptied calls for this row, so the size is the number of body calls made by this
    // script alone.
    EXPECT_EQ(calls.size(), r.body_calls) << r.call;
  }
}

// Both sounds are played in one run, so calls[0] is play_sound with everything left out and
// calls[1] is start_ambiant_sound with its first number given. The given 0.25 has to survive while
// the number after it is still filled with 20. The ambient flag is what tells the two calls apart.
TEST(CallPreparation, LeftOutArgumentsGetTheirDefaults) {
  run_with_doubles(R"(play_sound("s"); start_ambiant_sound("s", 0.25);)",
                   {play_sound, slot_of_opcode(P_START_AMBIANT_SOUND)});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(as_float(calls[0].values[0]), 1.0f);
  EXPECT_EQ(as_float(calls[0].values[1]), 20.0f);
  EXPECT_EQ(calls[0].ambient, 0u);
  EXPECT_EQ(as_float(calls[1].values[0]), 0.25f);
  EXPECT_EQ(as_float(calls[1].values[1]), 20.0f);
  EXPECT_EQ(calls[1].ambient, 1u);

  // With no argument object_name is given the id of the running object, 1234 here; an explicit 9
  // replaces it.
  EXPECT_EQ(run_with_doubles("say(object_name()); say(object_name(9));", {}, {}, 1234).outcome,
            "SUCCESS | said id 1234 | said id 9 | globals");

  // Both left-out numbers become -1, which is compared as signed because the values are stored as
  // unsigned words.
  run_with_doubles(R"(unwear_texture(k, "t");)", {slot_of_extended(P_UNWEAR_TEXTURE)});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(static_cast<int32_t>(calls[0].values[0]), -1);
  EXPECT_EQ(static_cast<int32_t>(calls[0].values[1]), -1);
}

// The script's {1, 2, 3} has to arrive as 1, 3, 2. Three different components are used so that any
// other order would fail.
TEST(CallPreparation, SetMeshPositionReceivesTheVectorAsXZY) {
  run_with_doubles("set_mesh_position(2, {1.0, 2.0, 3.0});", {slot_of_opcode(P_SET_MESH_POSITION)});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].swapped[0], 1.0f);
  EXPECT_EQ(calls[0].swapped[1], 3.0f);
  EXPECT_EQ(calls[0].swapped[2], 2.0f);
}

// The empty second text adds nothing and leaves no separator, so the four texts become "abcdef".
TEST(CallPreparation, DisplayMenuJoinsThePassedTextsInOrder) {
  const int menu = slot_of_opcode(P_DISPLAY_MENU_MULTIPLE);
  EXPECT_EQ(run_with_doubles(R"(display_menu(k, "ab", "", "cde", "f");)", {menu}).outcome, "SUCCESS | globals");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].joined, u"abcdef");

  // Ten texts of the longest string fill the work area exactly.
  EXPECT_EQ(run_with_doubles(R"(string(1024) a = dup("x", 1024); display_menu(k, a, a, a, a, a, a, a, a, a, a);)", {menu}).outcome,
            "SUCCESS | globals");
  ASSERT_EQ(calls.size(), 1u);
  // Ten times 1024 units is 10240, so this also holds menu_text_limit to that size. Lowering the
  // limit, or the longest string, has to be done with this case in mind.
  EXPECT_EQ(calls[0].joined.size(), menu_text_limit);
}

// A string result's destination as the machine receives it: read_line
// needs room for its length word.
TEST(CallPreparation, TextResultsNeedRoomForTheirLength) {
  event_context context;
  std::vector<uint8_t> state(64), params(64);
  // The preparation is called directly on a machine without code or globals, so no script is
  // compiled and no body runs. This allows destination sizes to be tried that no declared string
  // has, such as 1, 19 or 65 bytes.
  machine m{{{}, {}, state, params}, context, machine_builtins()};
  struct row {
    int slot;
    // In bytes, with the length word included: a string of n units takes 2 + 2n. So 2 is a
    // string(0), 4 a string(1) and 20 a string(9), which is the smallest that image accepts here;
    // 19 is one byte short of it.
    uint32_t destination_size;
    int32_t line;
    runtime_error_code expected;
  };
  const row rows[] = {
      {slot_of_opcode(P_READ_LINES), 0, 1, E_BAD_ARGUMENT},   {slot_of_opcode(P_READ_LINES), 2, 1, E_BAD_ARGUMENT},
      {slot_of_opcode(P_READ_LINES), 4, 1, SUCCESS},
      {slot_of_opcode(P_READ_LINES), 20, 0, E_BAD_ARGUMENT},  {slot_of_opcode(P_FETCH), 1, 0, E_BAD_ARGUMENT},
      {slot_of_extended(P_NAVIGATE), 4, 0, SUCCESS},          {slot_of_opcode(P_IMAGE), 19, 0, E_STRING_TOO_LONG},
      {slot_of_opcode(P_IMAGE), 20, 0, SUCCESS},              {slot_of_extended(P_NEXT_WORN_OBJECT), 65, 0, E_STRING_TOO_LONG},
  };
  for (const row& r : rows) {
    builtin_args args;
    args.slot = r.slot;
    args.destination_size = r.destination_size;
    args.values[0] = static_cast<uint32_t>(r.line);
    EXPECT_EQ(prepare_builtin_call(m, args), r.expected) << builtin_name(r.slot) << " " << r.destination_size;
  }
}

// The answer 2 asks for another try. With {2, 2, 1} the first two runs end in a retry and the
// third gets 1, so there are three body calls in three runs but only one said text. A negative
// answer is no retry and ends the event.
TEST(CallPreparation, CastRayAskingForARetryIsCalledAgainInTheNextRun) {
  const run_result r = run_with_doubles(R"(say(btos(cast_ray(ref rc)));)", {slot_of_extended(P_CAST_RAY)},
                                        {2, 2, 1});
  EXPECT_EQ(r.outcome, "SUCCESS | said false | globals");
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(r.runs, 3u);
  EXPECT_EQ(run_with_doubles(R"(say(btos(cast_ray(ref rc)));)", {slot_of_extended(P_CAST_RAY)}, {-1}).outcome,
            "E_BAD_ARGUMENT | globals");
}

TEST(CallPreparation, ReadLineStoresTheLengthTheBodyReturns) {
  calls.clear();
  script_instance instance;
  ASSERT_TRUE(testing::load_utf8_script(R"(event start() { string(4) s = read_line("t", 7); say(s + "|"); say(read_line("t", 12)); })", instance));
  instance.builtins.bodies[slot_of_opcode(P_READ_LINES)] = status_builtin<line_writing_status>;
  const event_outcome outcome = run_event(instance, 0);
  EXPECT_EQ(testing::outcome_line(instance, outcome), "SUCCESS | said line| | said line 12 | globals");
}

// Stands in for the entry that decides whether the wearing has to wait, and never lets it go on.
bool always_wait(const event_context&, const uint8_t*) { return true; }

// The entry is set for the whole process and not for one instance, so it has to be removed again
// before the ordinary run further down, which would otherwise wait as well.
TEST(CallPreparation, TheClothesWaitComesBeforeTheWearingBody) {
  set_clothes_wait_entry(always_wait);
  const run_result waiting =
      [] {
        // Built by hand because run_with_doubles calls run_event with two arguments only. The
        // recordings therefore have to be emptied here too.
        calls.clear();
        script_instance instance;
        testing::load_utf8_script(std::string(prelude) + R"(event start() { wear_texture(k, "t"); })", instance);
        instance.builtins.bodies[slot_of_extended(P_WEAR_TEXTURE)] = status_builtin<recording_status>;
        const event_outcome outcome = run_event(instance, 0, default_slice_limit, false, 3);
        return run_result{testing::outcome_line(instance, outcome), "", outcome.runs};
      }();
  set_clothes_wait_entry(nullptr);
  EXPECT_EQ(waiting.outcome, "E_WAITING_FOR_CLOTHES | globals");
  // Checked before the next run_with_doubles, which would empty the list and make this pass for
  // any outcome.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(run_with_doubles(R"(wear_texture(k, "t");)", {slot_of_extended(P_WEAR_TEXTURE)}).outcome,
            "SUCCESS | globals");
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
}  // namespace tavrin::script
