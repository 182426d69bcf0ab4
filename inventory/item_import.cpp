/*
 * Turns a file chosen by the user into a new inventory item on a thread of its own. import_file
 * tries the file as an animation first and as a picture if it is not one; either way the packed
 * content goes through store_new_item. Serials let a newer import overtake an older one: a picture
 * whose serial is no longer current is dropped before it is stored.
 */
#include "inventory/item_import.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/trace.h"
#include "images/texture_preparation.h"
#include "inventory/animation_packing.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_rows.h"
#include "inventory/inventory_stand_ins.h"
#include "inventory/inventory_tree.h"

namespace tavrin {

namespace {

constexpr int32_t inventory_dialog = 15;
constexpr uint8_t import_origin = 1;
constexpr uint8_t bvh_default_priority = 4;
constexpr size_t bvh_header_size = 19;
constexpr uint8_t texture_kind = 0;

std::atomic<int32_t> import_serial{0};

void store_new_item(uint8_t type, const std::vector<uint8_t>& content, const std::string& name, int64_t folder,
                    const uint8_t* wear_data) {
  signature sign;
  compute_signature(content.data(), content.size(), sign);
  if (type == item_animation) client_cache_container(type, sign.bytes, content.data(), uint32_t(content.size()));
  // Opened after the signature is computed, to keep the transaction short; content and item row
  // are committed together, so neither is stored without the other.
  inventory_transaction transaction;
  store_inventory_container(type, sign.bytes, content.data(), uint32_t(content.size()));
  add_inventory_item(type, sign.bytes, name, 0, folder, wear_data, import_origin, no_item, 0);
  commit_or_fail(transaction, "import_thread");
}

void import_picture(int32_t serial, const import_request& request) {
  std::vector<uint8_t> content;
  if (load_texture_image(request.file, content, texture_kind) != 0) return;
  // Checked after the picture is loaded, since a newer import may have begun meanwhile.
  if (serial != current_import_serial()) return;  // a newer import was started
  uint8_t wear_data[item_field::wear_data_size];
  imported_texture_wear_data(wear_data);
  store_new_item(item_texture, content, item_name_from_path(request.path), textures_folder, wear_data);
}

}  // namespace

std::string item_name_from_path(std::u16string_view path) {
  // Without a zero character find returns npos, the largest size, so the whole path is kept.
  const size_t end = std::min(path.size(), path.find(u'\0'));
  path = path.substr(0, end);
  const size_t slash = path.find_last_of(u"/\\");
  std::u16string_view base = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  // Only the last extension goes: "a/tree.old.png" gives "tree.old", while ".png" leaves nothing
  // and becomes "unnamed".
  const size_t dot = base.find_last_of(u'.');
  if (dot != std::u16string_view::npos) base = base.substr(0, dot);
  std::string name;
  for (char16_t c : base) {
    // Skipped before the length check, so dropped characters do not use up room; those kept fit in
    // one byte each.
    if (c < 32 || c > 255 || c == 127) continue;
    if (name.size() == item_field::name_size) break;
    name += char(c);
  }
  return name.empty() ? std::string("unnamed") : name;
}

int32_t next_import_serial() { return ++import_serial; }
int32_t current_import_serial() { return import_serial.load(); }

void imported_texture_wear_data(uint8_t wear_data[20]) {
  std::memset(wear_data, 0, item_field::wear_data_size);
  const float contrast = 1.0f;
  uint32_t bits;
  // Copies the float's bits: 1.0 is 0x3F800000, stored as 00 00 80 3F. Byte 0 stays zero, so
  // purge_items does not take the item for a worn one.
  std::memcpy(&bits, &contrast, 4);
  put_u32le(wear_data + 4, bits);
  put_u32le(wear_data + 12, 0xFFFFFFFFu);
}

void import_file(int32_t serial, import_request request) {
  // Sets the first byte to 4 and the other 18 to zero.
  uint8_t header[bvh_header_size] = {bvh_default_priority};
  char error[64] = {};
  animation_record record;
  const int32_t read = read_bvh_file(request.path, header, record, error);
  if (read == 0) {
    const std::vector<uint8_t> content = pack_animation_record(record);
    free_animation_record(record);
    store_new_item(item_animation, content, item_name_from_path(request.path), bvh_folder, nullptr);
  } else if (read == -2) {
    error[sizeof error - 1] = 0;
    std::u16string text;
    // The cast through uint8_t keeps bytes above 127 from being sign-extended: E9 becomes U+00E9,
    // not U+FFE9.
    for (const char* c = error; *c; ++c) text += char16_t(uint8_t(*c));
    client_show_message(u"Import Animation", text);
  } else {
    import_picture(serial, request);
  }
  // Reached from all three branches, also when a picture could not be loaded or was dropped, so
  // the dialog learns that the import ended.
  client_note_dialog(inventory_dialog, import_ended_value);
}

bool start_import_thread(int32_t serial, import_request request) {
  try {
    // Detached, so nobody waits for it; the thread owns its request and reports its end through
    // client_note_dialog.
    std::thread(import_file, serial, std::move(request)).detach();
    return true;
  } catch (const std::system_error&) {
    write_trace("error: import_thread : the thread cannot be created\n");
    return false;
  }
}

}  // namespace tavrin
