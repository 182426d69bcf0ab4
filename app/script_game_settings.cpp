/*
 * Reads the limit on simultaneous chess searches from the settings file and hands it to the script
 * machine's chess games.
 */
#include "app/script_game_settings.h"

#include <string>

#include "foundation/settings.h"
#include "script/machine/chess_games.h"

namespace tavrin {

void install_script_game_settings(str_desc settings_file) {
  const std::string text = read_ini_text(settings_file, "settings", "chess_searches", "", 16).value;
  uint32_t searches = 0;
  // At most six digits and nothing else, so stoul can neither throw nor overflow. "12" gives 12;
  // "-3", "4x" and "1000000" leave 0.
  if (!text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos)
    searches = static_cast<uint32_t>(std::stoul(text));
  set_chess_search_limit(searches);  // 0: the number of hardware threads
}

}  // namespace tavrin
