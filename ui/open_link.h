// ui/open_link.h: opening a link clicked in the client (a chat line, the
// help and group pages).
//
//   open_link   "tavrin://..." becomes the link the Connect window joins at
//               once (at most 260 characters), and the client leaves the
//               current server; "http://" and "https://" links made only of
//               the characters '!'..'~' (no backslash, no double quote) open
//               in the system's browser: xdg-open started by posix_spawnp
//               with the link as its one argument, never through a shell, on
//               a thread of its own. Anything else is ignored.
//
// Threads: the window thread.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace tavrin {

enum class link_kind { ignored, web_page, world };

constexpr size_t world_link_limit = 260;

// What open_link does with the text, without doing it.
link_kind kind_of_link(std::u16string_view text);
link_kind open_link(std::u16string_view text);

// Tests: where web pages and world links go (empty functions restore the
// browser and the Connect window's auto-connect with the goodbye).
void set_link_openers(std::function<void(const std::string&)> web_page,
                      std::function<void(const std::string&)> world);

}  // namespace tavrin
