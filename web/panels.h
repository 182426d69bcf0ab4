// web/panels.h: the panel actions of a domain's land owner (rank exactly
// 6): add a panel at the end of the order, exchange a panel's place with
// its neighbour, delete a panel that holds no message, change a panel's
// name and levels. Adding and changing write a journal line.
//
// Each runs inside the dispatch's transaction; refusals change nothing.
// Connection threads.
#pragma once
#include <cstdint>

#include "web/http_server_config.h"

namespace tavrin {

constexpr uint32_t owner_rank = 6;

void add_panel(uint32_t handler, uint32_t domain_id, const http_request& request);
void move_panel(uint32_t handler, uint32_t domain_id, const http_request& request);
void delete_panel(uint32_t handler, uint32_t domain_id, const http_request& request);
void modify_panel(uint32_t handler, uint32_t domain_id, const http_request& request);

}  // namespace tavrin
