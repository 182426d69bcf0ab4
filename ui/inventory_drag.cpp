/*
 * Holds the one drag state that all windows share; cancelling resets every field.
 */
#include "ui/inventory_drag.h"

namespace tavrin {

inventory_drag& current_inventory_drag() {
  static inventory_drag drag;
  return drag;
}

void cancel_drag() { current_inventory_drag() = inventory_drag{}; }

}  // namespace tavrin
