// server/services/domain_lookup.h: which domain a login arrives in.
//
// find_own_listed_domain reads the domain directory (the first entry that
// carries this server's id); is_area_of_domain reads AREA_QUOTAS inside the
// caller's transaction. Channel-2 thread.
#pragma once
#include <cstdint>

namespace tavrin {

// The first own entry of the directory; entries with their flag set count
// only with include_flagged. False (and 0) when there is none.
bool find_own_listed_domain(bool include_flagged, uint32_t& domain_id);

// Whether the area of the place (x >> 24, y >> 24) has a quota row of that
// domain.
bool is_area_of_domain(const uint8_t place[16], uint32_t domain_id);

}  // namespace tavrin
