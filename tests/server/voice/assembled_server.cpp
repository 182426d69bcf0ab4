// This binary's tests run against the server as the start-up assembles it.
#include "tests/support/assembled_server.h"
