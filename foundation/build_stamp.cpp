#include "foundation/build_stamp.h"

// The generated stamp of the executable, when it has one.
extern "C" {
[[gnu::weak]] extern const int64_t tavrin_build_time_stamp;
}

namespace tavrin {

int64_t build_time_stamp() { return &tavrin_build_time_stamp ? tavrin_build_time_stamp : 0; }

}  // namespace tavrin
