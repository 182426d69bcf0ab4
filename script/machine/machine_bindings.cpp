// The one table of the script machine's steps, each next to the function
// that serves it.
#include "script/machine/machine_bindings.h"

#include "script/machine/chess_games.h"
#include "script/machine/clothes_waits.h"
#include "script/machine/script_items.h"

namespace tavrin {

static_assert(script_error_line_size == 120, "the hook passes a 120-byte error line");

void bind_script_machine_hooks(server_hooks& h) {
  // Script items.
  TAVRIN_BIND_HOOK(h, start_script_item, start_script_item);
  TAVRIN_BIND_HOOK(h, stop_and_deallocate_object_item, stop_and_deallocate_object_item);
  // Chess games.
  TAVRIN_BIND_HOOK(h, remove_chess_game, remove_chess_game);
  // Scripts waiting for an avatar's clothes.
  TAVRIN_BIND_HOOK(h, release_clothes_waits, release_clothes_waits);
}

}  // namespace tavrin
