// web/guest_names.h: a guest names itself ("/login1.html"): the display
// name becomes the language's guest word, "_" and the chosen name (at most
// 14 units), the icon kind follows the gender ("f": 1, else 0). A web user
// tied to an account keeps its name. No journal line.
//
// Runs one server transaction; connection threads.
#pragma once
#include <cstdint>

#include "web/http_server_config.h"

namespace tavrin {

constexpr size_t guest_nickname_units = 14;

void name_guest(uint32_t handler, const http_request& request);

}  // namespace tavrin
