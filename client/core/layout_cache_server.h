// client/core/layout_cache_server.h: the SERVER row (20 bytes): the local
// number the cache gives a server and the token that recognises it.
#pragma once
#include "client/core/cache_row_layout.h"

namespace tavrin {

#define TAVRIN_CACHE_SERVER_FIELDS(FIELD)                       \
  FIELD(cache_server_id, 0, 4, "server_id") /* u32 */           \
  FIELD(cache_server_token, 4, 16, "token")
TAVRIN_CACHE_ROW_LAYOUT(cache_server_row, cache_server, cache_server_row_size, 20,
                        TAVRIN_CACHE_SERVER_FIELDS)

}  // namespace tavrin
