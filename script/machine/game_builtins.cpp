// The game built-ins: chess against the server (chess_reset, chess_status,
// chess_compute, chess_play), sudoku and the numbers game of
// compte_est_bon. The chess built-ins refuse a worn object with -9 and an
// error line, without ending the run.
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "platform/system_info.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/chess_games.h"
#include "script/machine/numbers_game.h"
#include "script/machine/server_builtins.h"
#include "script/machine/sudoku_puzzle.h"

namespace tavrin::script {

namespace {

// Scripts receive this as an ordinary answer and can test for it. chess_reset has no number to
// give back, so a refusal there leaves its buffer as it was.
constexpr int32_t worn_refusal = -9;

// Writes `text` into an out string's units and zeros after it, up to its room.
void write_units(uint8_t* units, uint32_t room, std::u16string_view text) {
  if (!units) return;
  // A text longer than the room is cut and a shorter one is padded: "e4" in a room of 5 gives e,
  // 4, 0, 0, 0, so no units of an older text stay behind.
  for (uint32_t i = 0; i < room; i++) put_u16le(units + 2 * i, i < text.size() ? text[i] : u'\0');
}

void write_out_string(builtin_call& call, int i, std::u16string_view text) {
  uint32_t room = 0;
  uint8_t* units = call.out_string_units(i, room);
  write_units(units, room, text);
}

void write_out_int(builtin_call& call, int i, int32_t value) {
  // An output whose four bytes cannot be had is skipped without an error from here.
  if (uint8_t* p = call.bytes_at(i, 4)) put_u32le(p, static_cast<uint32_t>(value));
}

bool refused_for_worn_object(builtin_call& call) {
  if (!call.worn()) return false;
  write_error_line(call.m, "error: not allowed for worn object\n");
  return true;
}

void chess_reset(builtin_call& call, std::span<char16_t> buffer) {
  if (refused_for_worn_object(call)) return;
  const std::u16string texts = reset_chess_game(call.object_id());
  // The copy stops at the end of the buffer, and units past a shorter text are left as the caller
  // set them.
  for (size_t i = 0; i < texts.size() && i < buffer.size(); i++) buffer[i] = texts[i];
}

uint32_t chess_status(builtin_call& call) {
  if (refused_for_worn_object(call)) return static_cast<uint32_t>(worn_refusal);
  return static_cast<uint32_t>(get_chess_status(call.object_id()));
}

bool is_search_level(int32_t level) { return level == 2 || level == 4 || level == 6 || level == 8; }

// int chess_compute(int level, out string move): the move goes through the
// string's own size check.
runtime_error_code chess_compute(machine& m, const builtin_args& args) {
  builtin_call call{m, args};
  // Without an address argument both fall back to 0, and store_string is left to judge them.
  const uint32_t address = args.address_count ? args.addresses[0] : 0;
  const uint32_t size = args.address_count ? args.address_sizes[0] : 0;
  if (refused_for_worn_object(call)) {
    // A refused call still empties the out string, so the script cannot take an older move for a
    // new one. The answer is pushed after the store, so a failed store pushes nothing.
    const runtime_error_code stored = store_string(m, address, size, u"");
    if (stored != SUCCESS) return stored;
    push_value(m, static_cast<uint32_t>(worn_refusal));
    return SUCCESS;
  }
  const int32_t level = call.int_at(0);
  // The level is judged after the worn test: a worn object with a bad level gets -9 and runs on,
  // while any other object ends with E_BAD_ARGUMENT.
  if (!is_search_level(level)) return fail_with(m, E_BAD_ARGUMENT, "level must be 2, 4, 6 or 8");
  std::u16string move;
  const int32_t answer = compute_chess_game_move(call.object_id(), level, move);
  const runtime_error_code stored = store_string(m, address, size, move);
  if (stored != SUCCESS) return stored;
  push_value(m, static_cast<uint32_t>(answer));
  return SUCCESS;
}

// Its outputs' lengths and its pushed answer are the machine's
// (call_preparation.cpp).
int32_t chess_play(builtin_call& call) {
  std::u16string message, moves;
  int32_t mtype = 0, info = 0;
  // On a refusal these starting values are what goes out: -9 as the answer, two empty strings and
  // two zeros.
  int32_t answer = worn_refusal;
  if (!refused_for_worn_object(call)) {
    const string_in_place move = call.string_at(0);
    // At most four units of the move are passed on, such as "e2e4". A shorter move is filled up
    // with zeros and anything after the fourth unit is dropped.
    char16_t units[4] = {};
    for (uint32_t i = 0; i < 4 && i < move.length; i++) units[i] = static_cast<char16_t>(get_u16le(move.units + 2 * i));
    answer = play_chess_game_move(call.object_id(), units, message, moves, mtype, info);
  }
  write_out_string(call, 1, message);
  write_out_string(call, 2, moves);
  write_out_int(call, 3, mtype);
  write_out_int(call, 4, info);
  return answer;
}

// Reduces four random bytes to 0 up to count - 1: 27 with a count of 10 gives 7. The count must
// not be 0, as the remainder would be undefined.
uint32_t random_below(uint32_t count) {
  uint32_t r = 0;
  random_bytes(&r, sizeof r);
  return r % count;
}

int32_t sudoku(builtin_call& call) {
  std::string grid, solution;
  // When no puzzle is made, both out strings are left unwritten. Values and addresses are numbered
  // apart, so int_at(0) and out string 0 are different arguments.
  if (!make_sudoku(call.int_at(0), random_below, grid, solution)) return -1;
  write_out_string(call, 0, std::u16string(grid.begin(), grid.end()));
  write_out_string(call, 1, std::u16string(solution.begin(), solution.end()));
  return 0;
}

int32_t compte_est_bon(builtin_call& call) {
  // The numbers stay zero when there is no address argument or its 24 bytes (six of 4) are not
  // readable, and the solver is still run on them.
  int32_t numbers[6] = {};
  // The array may be a constant of the code image: read, never written.
  if (const uint8_t* p = call.args.address_count ? readable(call.m, call.args.addresses[0], 24) : nullptr) {
    for (int i = 0; i < 6; i++) numbers[i] = static_cast<int32_t>(get_u32le(p + 4 * i));
  }
  const numbers_result result = solve_numbers(numbers, call.int_at(0));
  write_out_int(call, 1, result.nearest);
  write_out_string(call, 2, std::u16string(result.text.begin(), result.text.end()));
  return 0;
}

}  // namespace

void add_game_builtins(builtin_table& table) {
  table.bodies[slot_of_extended(P_CHESS_RESET)] = text_builtin<256, chess_reset>;
  table.bodies[slot_of_extended(P_CHESS_STATUS)] = scalar_builtin<chess_status>;
  // chess_compute is entered without a wrapper because it pushes its own answer and returns its
  // own error code.
  table.bodies[slot_of_extended(P_CHESS_COMPUTE)] = chess_compute;
  table.bodies[slot_of_extended(P_CHESS_PLAY)] = status_builtin<chess_play>;
  table.bodies[slot_of_extended(P_SUDOKU)] = status_builtin<sudoku>;
  // This one has an opcode of its own, so its slot comes from slot_of_opcode and not from an
  // extended index.
  table.bodies[slot_of_opcode(P_COMPTE_EST_BON)] = status_builtin<compte_est_bon>;
}

}  // namespace tavrin::script
