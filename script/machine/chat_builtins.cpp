#include "script/machine/server_builtins.h"
namespace tavrin::script {
void add_chat_builtins(builtin_table&) {}
}  // namespace tavrin::script
