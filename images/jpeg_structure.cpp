#include "images/jpeg_structure.h"

namespace tavrin {

namespace {

constexpr uint8_t marker_prefix = 0xFF;
constexpr uint8_t start_of_image = 0xD8;
constexpr uint8_t end_of_image = 0xD9;
constexpr uint8_t start_of_scan = 0xDA;
constexpr uint8_t temporary = 0x01;

bool is_restart(uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

// Markers without a length: restarts and TEM.
bool stands_alone(uint8_t marker) { return is_restart(marker) || marker == temporary; }

// Moves `at` past a scan's entropy-coded data to the prefix of the marker
// that ends it; false when the data ends first. Inside the data FF 00 is a
// data byte, FF Dn a restart and FF FF fill before a marker.
bool skip_entropy_data(const uint8_t* data, size_t length, size_t& at) {
  while (at < length) {
    if (data[at] != marker_prefix) {
      ++at;
      continue;
    }
    if (at + 1 >= length) return false;
    uint8_t next = data[at + 1];
    if (next == 0x00 || is_restart(next)) {
      at += 2;
    } else if (next == marker_prefix) {
      ++at;
    } else {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_jpeg_data(const uint8_t* data, size_t length) {
  return length >= 2 && data[0] == marker_prefix && data[1] == start_of_image;
}

bool jpeg_data_is_complete(const uint8_t* data, size_t length) {
  if (!is_jpeg_data(data, length)) return false;
  bool scanned = false;
  size_t at = 2;
  for (;;) {
    if (at >= length || data[at] != marker_prefix) return false;
    while (at < length && data[at] == marker_prefix) ++at;
    if (at >= length) return false;
    uint8_t marker = data[at++];
    if (marker == end_of_image) return scanned;
    if (marker == 0x00 || marker == start_of_image) return false;
    if (stands_alone(marker)) continue;
    if (length - at < 2) return false;
    size_t segment = size_t(data[at]) << 8 | data[at + 1];
    if (segment < 2 || segment > length - at) return false;
    at += segment;
    if (marker != start_of_scan) continue;
    scanned = true;
    if (!skip_entropy_data(data, length, at)) return false;
  }
}

}  // namespace tavrin
