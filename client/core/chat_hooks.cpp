/*
 * Holds the one shared hook table; setting it replaces every hook at once.
 */
#include "client/core/chat_hooks.h"

namespace tavrin {

namespace {
client_chat_hooks hooks;
}  // namespace

void set_client_chat_hooks(const client_chat_hooks& given) { hooks = given; }
const client_chat_hooks& client_chat() { return hooks; }

}  // namespace tavrin
