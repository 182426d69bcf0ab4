// server/core/tables/domain_layout_conversion.h: domain records carried through
// the stored layouts DOMAIN2 (487 bytes) -> DOMAIN3 (488) -> DOMAIN5 (732),
// and the later in-place changes of DOMAIN5 records and of the world
// settings record (PARAMETER kind 6).
//
// Every record begins with its domain id (u32). Conversions zero-fill their
// output, so every byte they do not name is zero. Pure functions: any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "server/core/tables/byte_moves.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_parameter.h"

namespace tavrin {

constexpr size_t domain2_record_size = 487;
constexpr size_t domain3_record_size = 488;
constexpr size_t domain5_record_size = domain_row_size;
constexpr size_t domain3_signature_offset = 472;  // the domain's container signature
constexpr size_t domain_signature_size = 16;
// The last byte that clear_domain5_tail clears.
constexpr size_t domain5_cleared_tail_last = 606;
constexpr float level6_value = 9.0f;

// DOMAIN2 to DOMAIN3: the container signature moves to its own place.
inline constexpr byte_move domain2_to_domain3_moves[] = {{0, 0, 358},
                                                         {358, domain3_signature_offset, 16}};
void convert_domain2_record(const uint8_t* source, uint8_t* destination);

// DOMAIN3 to DOMAIN5.
inline constexpr byte_move domain3_to_domain5_moves[] = {
    {0, 0, 352}, {372, 352, 24}, {472, 376, 16}, {352, 392, 10}, {396, 456, 76}};
void convert_domain3_record(const uint8_t* source, uint8_t* destination);

// DOMAIN5 in place: bytes 488..606 cleared, then the u32 2 at 488.
void clear_domain5_tail(uint8_t* record);

// DOMAIN5 in place: the float 9.0 at byte 619.
void set_domain5_level6_value(uint8_t* record);

// PARAMETER kind 6 in place: the float 9.0 at data offset 160.
void set_world_settings_level6_value(uint8_t* record);

// A candidate for a damaged container signature: the 16 bytes shifted up by
// one (0..14 -> 1..15) with `first` in byte 0.
void shifted_signature(const uint8_t* signature, uint8_t first, uint8_t* out);

}  // namespace tavrin
