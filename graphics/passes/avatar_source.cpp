/*
 * Keeps one avatar_source by value, all callbacks null until it is set.
 */
#include "graphics/passes/avatar_source.h"

namespace tavrin {

namespace {
avatar_source current;
}

void set_avatar_source(const avatar_source& source) { current = source; }
const avatar_source& current_avatar_source() { return current; }

}  // namespace tavrin
