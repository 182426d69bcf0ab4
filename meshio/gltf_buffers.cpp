// meshio/gltf_buffers.cpp: buffer views, buffers (the binary chunk, data
// URIs and files beside the document) and base64.
#include <string>

#include "foundation/base64_digit.h"
#include "meshio/gltf_document.h"
#include "platform/file.h"

namespace tavrin {

// Each full group of four characters gives three bytes, less one or two for padding: "QUI=" gives
// 2 and "QQ==" gives 1. An incomplete last group is not counted, and a lone "=" gives 0 instead of
// wrapping below zero.
size_t base64_decoded_length(std::string_view text) {
  const size_t length = (text.size() / 4) * 3;
  const size_t first = text.find('=');
  if (first == std::string_view::npos) return length;
  const size_t padding = first == text.size() - 1 ? 1 : 2;
  return length >= padding ? length - padding : 0;
}

// The text must hold four characters for every group of three output bytes begun, as nothing here
// checks its length. "TWFu" packs into 0x4D616E, whose bytes from the top are 'M', 'a' and 'n'.
std::vector<uint8_t> decode_base64_payload(std::string_view text, size_t count) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t g = i / 3;
    uint32_t bits = 0;
    // The mask keeps each digit to six bits, so a result outside 0 to 63 cannot spill into its
    // neighbours.
    for (size_t k = 0; k < 4; ++k) bits = (bits << 6) | uint32_t(base64_value(text[4 * g + k]) & 63);
    out[i] = uint8_t(bits >> (16 - 8 * (i % 3)));
  }
  return out;
}

namespace {

std::string numbered(const char* text, int64_t n) { return std::string(text) + std::to_string(n); }

// Needs the exact lower-case prefix and at least three characters after it; other URIs are taken
// as file paths.
bool is_data_uri(std::string_view uri) { return uri.size() >= 8 && uri.substr(0, 5) == "data:"; }

// The text after the comma of a base64 data URI; false when it is not one.
bool data_uri_payload(std::string_view uri, std::string_view& payload) {
  const size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return false;
  const std::string_view head = uri.substr(0, comma);
  // The marker must stand directly before the first comma, so a data URI in plain text form is
  // refused.
  if (head.size() < 7 || head.substr(head.size() - 7) != ";base64") return false;
  payload = uri.substr(comma + 1);
  return true;
}

// The bytes of a buffer with a uri, decoded or read once.
int uri_buffer(gltf_context& ctx, int64_t n, std::u16string_view uri16, const std::vector<uint8_t>*& out) {
  // n must not be negative. buffer_bytes has already found a byteLength under this buffer's record
  // before the list grows to hold it.
  if (ctx.uri_buffers.size() <= size_t(n)) ctx.uri_buffers.resize(size_t(n) + 1);
  auto& slot = ctx.uri_buffers[size_t(n)];
  if (!slot) {
    const std::string uri = utf16_to_utf8(uri16);
    std::string_view payload;
    if (is_data_uri(uri)) {
      if (!data_uri_payload(uri, payload)) return ctx.fail(numbered("error reading buffer ", n));
      // Padding is not subtracted, so "QQ==" yields three bytes here. The range test against the
      // declared byteLength in buffer_bytes limits what is handed out.
      slot = decode_base64_payload(payload, (payload.size() / 4) * 3);
    } else {
      std::string path, bytes;
      if (!gltf_local_file_path(ctx, uri, path) || read_whole_file(path, bytes, gltf_file_limit) < 0)
        return ctx.fail(numbered("error reading buffer ", n));
      slot = std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
  }
  // Points into ctx.uri_buffers, which a call for a higher number may resize, so the caller makes
  // its span at once. A failed read leaves the slot empty and is tried again next time.
  out = &*slot;
  return 0;
}

// The bytes [offset, offset + size) of buffer n.
int buffer_bytes(gltf_context& ctx, int64_t n, uint64_t offset, uint64_t size, std::span<const uint8_t>& out) {
  const json_value* buffer = json_get_element(json_get_member(ctx.root, u"buffers"), n);
  const json_value* length_value = json_get_member(buffer, u"byteLength");
  // Both values come from non-negative 64-bit signed integers, so their unsigned sum cannot wrap.
  if (!length_value || length_value->kind != json_kind::number || length_value->number < 0 ||
      offset > uint64_t(length_value->number) || offset + size > uint64_t(length_value->number))
    return ctx.fail(numbered("error buffer ", n));
  const json_value* uri = json_get_member(buffer, u"uri");
  std::span<const uint8_t> data = ctx.binary_chunk;
  if (uri) {
    const auto text = json_get_string(uri);
    if (!text) return ctx.fail(numbered("error reading buffer ", n));
    const std::vector<uint8_t>* bytes = nullptr;
    if (uri_buffer(ctx, n, *text, bytes) < 0) return -1;
    data = *bytes;
  }
  // The declared length may exceed what was decoded, read or found in the chunk, so the range is
  // tested again on the real bytes.
  if (offset + size > data.size()) return ctx.fail(numbered("error reading buffer ", n));
  out = data.subspan(size_t(offset), size_t(size));
  return 0;
}

}  // namespace

int gltf_view_bytes(gltf_context& ctx, int64_t view, uint64_t offset, uint64_t size,
                    std::span<const uint8_t>& out) {
  const json_value* record = json_get_element(json_get_member(ctx.root, u"bufferViews"), view);
  const int64_t buffer = json_get_integer(json_get_member(record, u"buffer"));
  const int64_t length = json_get_integer(json_get_member(record, u"byteLength"));
  int64_t view_offset = json_get_integer(json_get_member(record, u"byteOffset"));
  // byteOffset is optional in glTF and defaults to 0; a negative value is treated alike.
  if (view_offset < 0) view_offset = 0;
  // Subtracting after the offset test avoids overflow. In a view of 100 bytes, offset 96 with size
  // 8 fails because only 4 remain.
  if (!record || buffer < 0 || length <= 0 || offset > uint64_t(length) || size > uint64_t(length) - offset)
    return ctx.fail(numbered("error reading bufferView ", view));
  std::span<const uint8_t> whole;
  if (buffer_bytes(ctx, buffer, uint64_t(view_offset), uint64_t(length), whole) < 0) return -1;
  out = whole.subspan(size_t(offset), size_t(size));
  return 0;
}

int gltf_read_view_bytes(gltf_context& ctx, int64_t view, std::vector<uint8_t>& out) {
  const json_value* record = json_get_element(json_get_member(ctx.root, u"bufferViews"), view);
  const int64_t length = json_get_integer(json_get_member(record, u"byteLength"));
  std::span<const uint8_t> bytes;
  // A missing or non-positive length is passed as size 0; gltf_view_bytes then refuses the view
  // itself and sets the error.
  if (gltf_view_bytes(ctx, view, 0, length > 0 ? uint64_t(length) : 0, bytes) < 0) return -1;
  out.assign(bytes.begin(), bytes.end());
  return 0;
}

}  // namespace tavrin
