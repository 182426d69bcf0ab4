// server/core/domain_layout_conversion.h: domain records carried through
// the stored layouts DOMAIN2 (487 bytes) -> DOMAIN3 (488) -> DOMAIN5 (732),
// and the later in-place changes of DOMAIN5 records and of the world
// settings record (PARAMETER kind 6).
//
// Every record begins with its domain id (u32). Conversions zero-fill their
// output, so every byte they do not name is zero. Pure functions: any thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr size_t domain2_record_size = 487;
constexpr size_t domain3_record_size = 488;
constexpr size_t domain5_record_size = 732;
constexpr size_t domain3_signature_offset = 472;  // the domain's container signature
constexpr size_t domain_signature_size = 16;
constexpr size_t domain5_tail_mark_offset = 488;
constexpr size_t domain5_level6_value_offset = 619;  // a float, not aligned
constexpr size_t parameter_record_size = 462;
constexpr size_t parameter_data_offset = 4;  // after the kind
constexpr size_t world_settings_value_offset = parameter_data_offset + 160;
constexpr float level6_value = 9.0f;

// DOMAIN2 to DOMAIN3: 0..357 kept, 358..373 -> 472..487.
void convert_domain2_record(const uint8_t* source, uint8_t* destination);

// DOMAIN3 to DOMAIN5: 0..351 kept, 372..395 -> 352..375,
// 472..487 -> 376..391, 352..361 -> 392..401, 396..471 -> 456..531.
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
