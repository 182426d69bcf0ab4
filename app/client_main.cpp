/*
 * Prints that the edition picked by process_role is not built yet, then returns 0.
 */
#include <cstdio>

#include "app/entry.h"
#include "foundation/role.h"

namespace tavrin {

int client_main(uint32_t, const str_desc*) {
  std::printf("%s is not built yet in this version.\n",
              process_role == role_chat ? "The chat edition" : "The full client");
  return 0;
}

}  // namespace tavrin
