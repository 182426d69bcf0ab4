/*
 * Turns a purchase request into one log note of kind, amount and product, and answers zero to both
 * worn queries.
 */
#include "ui/purchase_stand_in.h"

#include "client/core/client_stand_ins.h"

namespace tavrin {

void offer_purchase(const purchase_request& request) {
  note_stand_in_call("offer_purchase(" + std::to_string(request.kind) + "," + std::to_string(request.amount) + "," +
                     request.product + ")");
}

uint32_t worn_powers() { return 0; }
double worn_sight_value() { return 0; }

}  // namespace tavrin
