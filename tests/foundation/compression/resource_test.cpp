// Packed resources: the ones the test build packed and embedded, and the
// payload rules of unpack_resource_payload.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "compression_test_support.h"
#include "foundation/compression/program_resources.h"

namespace tavrin::test {
namespace {

// A file that can't be opened gives an empty result, which the caller has to check for.
bytes sample_file() {
  std::ifstream in(TAVRIN_RESOURCE_SAMPLE, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ProgramResources, EmbeddedResourcesUnpackToTheirSource) {
  const bytes expected = sample_file();
  ASSERT_FALSE(expected.empty());
  for (int32_t id : {3000, 3001}) {
    SCOPED_TRACE(id);
    ASSERT_NE(find_program_resource(id), nullptr);
    // The area is 100 bytes longer than the data and filled with 0xEE, so a write past the end
    // shows in the first byte after it.
    bytes area(expected.size() + 100, 0xEE);
    uint32_t records = 0;
    int32_t produced = load_inflated_resource(id, records, area.data(), uint32_t(area.size()));
    EXPECT_EQ(records, expected.size());  // records of one byte
    ASSERT_EQ(produced, int32_t(expected.size()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), area.begin()));
    EXPECT_EQ(area[expected.size()], 0xEE);
  }
  EXPECT_EQ(find_program_resource(3002), nullptr);
}

// Builds the layout the unpacker reads: a four-byte little-endian record count, one method byte,
// then the data.
bytes payload(uint32_t count, uint8_t method, const bytes& data) {
  bytes p(5);
  put_u32le(p.data(), count);
  p[4] = method;
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// Method 0 copies and the other methods tried here inflate. The result is the number of bytes
// produced, 8400 for 700 records of 12, and 0 when inflating fails.
TEST(ProgramResources, UnpackRules) {
  const bytes data = binary_of(12 * 700, 4);
  const bytes packed = our_deflate(data);
  struct unpack_case {
    const char* name;
    bytes payload;
    uint32_t limit;
    int32_t produced;
  };
  bytes damaged = packed;
  // Bits 1 and 2 of a stream's first byte hold the type of its first block, so this flip turns
  // type 0 into 3.
  damaged[0] ^= 0x06;  // block type 3
  const unpack_case cases[] = {
      {"stored", payload(700, 0, data), uint32_t(data.size()), int32_t(data.size())},
      {"stored, nothing", payload(0, 0, {}), 0, 0},
      {"deflated", payload(700, 1, packed), uint32_t(data.size()), int32_t(data.size())},
      {"deflated, any method but 0", payload(700, 7, packed), 100000, int32_t(data.size())},
      {"deflated, area one byte short", payload(700, 1, packed), uint32_t(data.size() - 1), 0},
      {"deflated, damaged", payload(700, 1, damaged), 100000, 0},
      {"deflated, no data", payload(700, 1, {}), 100000, 0},
  };
  for (const auto& c : cases) {
    // The extra byte keeps the area from being empty when the limit is 0.
    bytes area(c.limit + 1);
    EXPECT_EQ(unpack_resource_payload(c.payload.data(), uint32_t(c.payload.size()), area.data(), c.limit),
              c.produced)
        << c.name;
    if (c.produced > 0) {
      EXPECT_TRUE(std::equal(data.begin(), data.end(), area.begin())) << c.name;
    }
  }
}

// The three calls use an unknown id, 17 stored bytes for an area of 16, and a payload shorter than
// its five-byte header. Stored data that doesn't fit ends the program, while deflated data that
// doesn't fit just returns 0.
TEST(ProgramResourcesDeathTest, BrokenCallsEndTheProgram) {
  bytes area(16);
  uint32_t records = 0;
  bytes stored = payload(1, 0, bytes(17, 1));
  bytes short_payload = {1, 0, 0, 0};
  EXPECT_DEATH(load_inflated_resource(4999, records, area.data(), 16), "");
  EXPECT_DEATH(unpack_resource_payload(stored.data(), uint32_t(stored.size()), area.data(), 16), "");
  EXPECT_DEATH(unpack_resource_payload(short_payload.data(), 4, area.data(), 16), "");
}

}  // namespace
}  // namespace tavrin::test
