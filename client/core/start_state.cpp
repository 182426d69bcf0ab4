/*
 * Defines the one start-state object that the header declares extern.
 */
#include "client/core/start_state.h"

namespace tavrin {

client_start_state client_start;

}  // namespace tavrin
