// inventory/item_import.h: importing a file chosen in the inventory window
// as a new item: a BVH animation into Animations, or else a picture as a
// texture into Textures.
//
// Every file is first offered to the BVH reader; a file it does not take
// is tried as a picture. Of several pictures imported at once only the
// newest (by import serial) is stored. Every import ends by notifying the
// inventory window (15) with 1000; a file that is neither ends silently, a
// BVH with an error shows its reason under "Import Animation".
//
// Threads: import_file runs on its own thread (start_import_thread); the
// serial is atomic.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

constexpr int32_t import_ended_value = 1000;
constexpr size_t import_path_capacity = 260;

// The item name of a path: its base name without its extension, keeping
// the characters 32..255 but 127, at most 32; "unnamed" when nothing is
// left.
std::string item_name_from_path(std::u16string_view path);

// The window's import serial: next_import_serial increases it and gives
// the new value.
int32_t next_import_serial();
int32_t current_import_serial();

// A chosen file: the chooser's UTF-16 path (it names the item) and the
// file system's bytes of that path (they open it).
struct import_request {
  std::u16string path;
  std::string file;
};

// The import of one file.
void import_file(int32_t serial, import_request request);
// Runs import_file on a thread of its own; false when it cannot start.
bool start_import_thread(int32_t serial, import_request request);

// The wear data of an imported texture: contrast 1.0 at byte 4, a white
// tint (-1) at byte 12.
void imported_texture_wear_data(uint8_t wear_data[20]);

}  // namespace tavrin
