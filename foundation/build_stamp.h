// foundation/build_stamp.h: when the executable was built, in seconds since
// 1970-01-01 UTC. The program's build links a generated definition; builds
// without one (libraries under test) see 0.
#pragma once
#include <cstdint>

namespace tavrin {

int64_t build_time_stamp();

}  // namespace tavrin
