#include "script/machine/server_builtins.h"
namespace tavrin::script {
void add_teleport_builtins(builtin_table&) {}
}  // namespace tavrin::script
