/*
 * Checks how a texture container becomes a picture file or a block of bytes in memory, along with
 * the key and path helpers around it. write_texture_file decodes the item's container, picks JPEG
 * or PNG by its kind, names the file by the key's hex digits and records the extension in the
 * item. The lookups by key search the job's items instead and give the same bytes without a file.
 */
#include "meshio/export_textures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "images/image_reader.h"
#include "tests/meshio/export_fixture.h"
#include "tests/support/file_text.h"

namespace tavrin {
namespace {

std::string hex_of(const export_key& key) {
  char out[32];
  // Sixteen bytes give exactly 32 digits, which leaves no room for a terminator, so the string is
  // built with its length.
  format_key_hex(out, key.data());
  return std::string(out, 32);
}

TEST(FormatKeyHex, TwoLowerCaseDigitsPerByteInByteOrder) {
  EXPECT_EQ(hex_of(key_of(0)), std::string(32, '0'));
  export_key key = key_of(0);
  key[0] = 0xAB;
  key[15] = 0x01;
  EXPECT_EQ(hex_of(key), "ab000000000000000000000000000001");
}

TEST(WriteTextureFile, KindZeroIsAJpegAtQuality80AndOtherKindsArePng) {
  export_folder folder;
  const struct {
    uint8_t kind;
    const char* extension;
  } cases[] = {{0, "jpg"}, {2, "png"}};
  for (const auto& c : cases) {
    export_item item;
    item.kind = export_item_texture;
    item.key = key_of(0xAB);
    item.state = export_item_loaded;
    item.container = picture_container(8, 4, c.kind);
    ASSERT_EQ(write_texture_file(item, folder.path()), 0);
    EXPECT_EQ(std::string(item.extension.data(), 3), c.extension);
    const std::string path = folder.file("tex_" + hex_of(item.key) + "." + c.extension);
    const std::string bytes = read_text(path);
    rgba_image back;
    // Only the size is compared after decoding, since JPEG does not keep pixel values exactly.
    ASSERT_EQ(load_image_from_memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), back), 0);
    EXPECT_EQ(back.width, 8u);
    EXPECT_EQ(back.height, 4u);
    if (c.kind == 0) {
      EXPECT_EQ(command_output("identify -format %Q '" + path + "'"), "80");
      EXPECT_EQ(command_output("identify -verbose '" + path + "' | grep -c 'Quality: 80'"), "1\n");
    } else {
      // A PNG signature starts with the byte 0x89, so the letters are at offsets 1 to 3.
      EXPECT_EQ(bytes.substr(1, 3), "PNG");
    }
  }
}

TEST(WriteTextureFile, AnUndecodableTextureLeavesNoFileAndABlankExtension) {
  export_folder folder;
  export_item item;
  item.kind = export_item_texture;
  item.key = key_of(1);
  item.state = export_item_loaded;
  item.container = picture_container(8, 4, 0);
  item.container.resize(20);  // raw pixels cut short
  EXPECT_LT(write_texture_file(item, folder.path()), 0);
  // A failed write leaves three spaces here, not the extension of the format it would have used.
  EXPECT_EQ(std::string(item.extension.data(), 3), "   ");
  EXPECT_FALSE(std::filesystem::exists(folder.file("tex_" + hex_of(item.key) + ".jpg")));
  EXPECT_LT(write_texture_file(item, "/nonexistent-folder"), 0);
}

TEST(ExportTextures, EncodingInMemoryMatchesTheFileAndAMissingKeyFails) {
  export_folder folder;
  export_job job;
  add_texture(job, key_of(7), 3);
  EXPECT_TRUE(export_texture_is_png(job, key_of(7).data()));
  // The job holds no key_of(8): the format question answers false and the encoder returns no
  // value.
  EXPECT_FALSE(export_texture_is_png(job, key_of(8).data()));
  EXPECT_FALSE(encode_export_texture(job, key_of(8).data()).has_value());
  const auto encoded = encode_export_texture(job, key_of(7).data());
  ASSERT_TRUE(encoded.has_value());
  ASSERT_EQ(write_texture_file(job.items[0], folder.path()), 0);
  const std::string file = read_text(folder.file("tex_" + hex_of(key_of(7)) + ".png"));
  EXPECT_EQ(std::string(encoded->begin(), encoded->end()), file);
}

TEST(WidenPathBytes, EachByteBecomesOneUnitUpToTheFirstZero) {
  std::array<char16_t, 260> wide;
  // Filling with x first proves that the zeros found later were written by the call, up to the
  // last unit.
  wide.fill(u'x');
  // The view covers a, /, E9, 0 and one z. E9 must widen to 0x00E9 without sign extension, and the
  // z after the zero must not be copied.
  widen_path_bytes(std::string_view("a/\xe9\0zz", 5), wide);
  EXPECT_EQ(wide[0], u'a');
  EXPECT_EQ(wide[2], char16_t(0xE9));
  EXPECT_EQ(wide[3], 0);
  EXPECT_EQ(wide[4], 0);
  EXPECT_EQ(wide[259], 0);
}

}  // namespace
}  // namespace tavrin
