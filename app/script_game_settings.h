// app/script_game_settings.h: the server's [settings] keys of the game
// services of scripts.
//
//   chess_searches   how many chess moves may be computed at once (a
//                    positive number; absent or invalid: the number of
//                    hardware threads)
#pragma once
#include "foundation/str_desc.h"

namespace tavrin {

void install_script_game_settings(str_desc settings_file);

}  // namespace tavrin
