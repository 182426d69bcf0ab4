/*
 * Holds one copy of the editor's hooks without a lock, replaced whole when set.
 */
#include "client/core/object_editor_hooks.h"

namespace tavrin {

namespace {
object_editor_hooks bound;
}  // namespace

void set_object_editor_hooks(const object_editor_hooks& hooks) { bound = hooks; }

const object_editor_hooks& object_editor_calls() { return bound; }

}  // namespace tavrin
