// inventory/layout_script_data.h: a row of STORE_FETCH
// ("int8 ikey wstring100 index byte2052 filler", 2160 bytes) and the two
// channel-6 events that fill and read it, with the reply.
//
// Scripts of worn objects keep values under a text index (50 UTF-16 units,
// zero-padded, compared as the engine compares the column) filed under the
// inventory key of the worn object's item. Per key, the row with an
// all-zero index is the counter row: its length field counts the key's
// value rows.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

namespace script_data_row {
constexpr size_t ikey = 0;     // i64, the worn object's inventory key
constexpr size_t index = 8;    // 100 bytes, index "PRIMARY" = ikey, index
constexpr size_t index_size = 100;
constexpr size_t length = 108; // i32: characters as sent; the counter row's count
constexpr size_t data = 112;   // 2048 bytes, up to 1024 UTF-16 characters
constexpr size_t data_size = 2048;
constexpr size_t size = 2160;
}  // namespace script_data_row

constexpr int32_t script_data_value_limit = 10000;

// EVENT_TYPE_SAVE_DATA_IN_INVENTORY, 2160 bytes.
namespace save_data_event {
constexpr size_t slot = 4;     // u32, a worn object slot
constexpr size_t index = 8;    // 100 bytes
constexpr size_t length = 108; // i32; 0 or less deletes the value
constexpr size_t data = 112;   // 2048 bytes
constexpr size_t size = 2160;
}  // namespace save_data_event

// EVENT_TYPE_LOAD_DATA_FROM_INVENTORY, 120 bytes.
namespace load_data_event {
constexpr size_t slot = 4;       // u32
constexpr size_t request = 8;    // u64, the asking script
constexpr size_t direction = 16; // i32: > 0 next, < 0 previous, 0 this index
constexpr size_t index = 20;     // 100 bytes
constexpr size_t size = 120;
}  // namespace load_data_event

// REQUEST_TYPE_DATA_FROM_INVENTORY, the reply, 2164 bytes.
namespace data_reply {
constexpr size_t request = 4;  // u64, copied from the event
constexpr size_t index = 12;   // 100 bytes
constexpr size_t length = 112; // u32
constexpr size_t data = 116;   // 2048 bytes
constexpr size_t size = 2164;
}  // namespace data_reply

}  // namespace tavrin
