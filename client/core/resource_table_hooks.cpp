/*
 * Stores a copy of the given hook table; readers get a reference to that copy.
 */
#include "client/core/resource_table_hooks.h"

namespace tavrin {

namespace {
client_resource_table_hooks hooks;
}  // namespace

void set_client_resource_table_hooks(const client_resource_table_hooks& given) { hooks = given; }
const client_resource_table_hooks& client_resource_tables() { return hooks; }

}  // namespace tavrin
