// get_weather and set_weather run by scripts on the weather of a domain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "server/core/tables/layout_domain5.h"
#include "server/world/colours.h"
#include "server_builtins_fixture.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// Object 100 stands in an area of domain 9, object 101 on land without a domain. Both belong to
// 0x11, and each test gives that owner its rank in the domain, on which the right to write
// depends.
class WeatherBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    put_area(3, 4, 1, 9);
    put_domain(9, u"Isle");
    put_object(owned_object(100, area_of(3, 4), 1, 0x11));
    put_object(owned_object(101, area_of(50, 50), 1, 0x11));  // free land
  }
  static void stored(uint8_t row[domain_row_size]) { ASSERT_TRUE(domain_exists(9, row)); }
};

// Says two lines, first fog and clouds, then light, sky and sea. The free land test relies on this
// split, as it compares the first line only.
const char* const read_all =
    "weather w; event start() { get_weather(out w); say(itos(w.fog) + \" \" + btos(w.set_clouds) + \" \" + "
    "itos(w.upper_clouds) + \" \" + itos(w.lower_clouds)); say(btos(w.set_light) + \" \" + itos(w.ambiant_light[0]) + "
    "\" \" + itos(w.moon_light[2]) + \" \" + btos(w.set_sky) + \" \" + itos(w.sky_color[1]) + \" \" + btos(w.set_sea) + "
    "\" \" + itos(w.sea_color[2]) + \" \" + ftos(w.sea_distortion, 0, 2) + \" \" + ftos(w.sea_swell, 0, 2) + \" \" + "
    "ftos(w.sea_deplacement[1], 0, 2)); }";

TEST_F(WeatherBuiltinsTest, WrittenWeatherReadsBackBounded) {
  put_member(9, 0x11, 5);
  // Most values are out of range on purpose. They are bounded, not refused: fog 20 becomes 15,
  // lower clouds 20 become 9, moon light 5000 becomes 999, sea colour -4 becomes 0, swell 12.0
  // becomes 9.9. `z / z` makes the NaN.
  EXPECT_EQ(run("weather w; event start() { float z; w.fog = 20; w.set_clouds = true; w.upper_clouds = 3; w.lower_clouds = 20; "
                "w.set_light = true; w.ambiant_light[0] = 255; w.moon_light[2] = 5000; w.set_sea = true; "
                "w.sea_color[2] = -4; z = 0.0; w.sea_distortion = z / z; w.sea_swell = 12.0; "
                "w.sea_deplacement[1] = -20.0; set_weather(w); }",
                100),
            "SUCCESS | globals");
  uint8_t row[domain_row_size];
  stored(row);
  EXPECT_EQ(row[domain_owner_settings + 1], 15);          // fog
  // Both cloud layers share one byte: 3 * 16 + 9 + 1 = 58. The added 1 keeps clouds that are set
  // apart from the 0 of clouds not set, and with 9 as the highest lower value the sum stays within
  // the low four bits.
  EXPECT_EQ(row[domain_owner_settings + 3], 3 * 16 + 9 + 1);  // clouds, lower bounded to 9
  const uint8_t* colours = row + domain_colour_textures;
  // A colour group is a flag byte followed by its floats. The light flag at 36 is followed by nine
  // floats, which puts the sky flag at 73 and, after nine more, the sea flag at 110. Colours are
  // stored divided by 255.
  EXPECT_EQ(colours[36], 1);
  EXPECT_EQ(get_f32le(colours + 37), 1.0f);
  EXPECT_EQ(get_f32le(colours + 37 + 32), 999.0f / 255.0f);
  EXPECT_EQ(colours[73], 0);  // the sky group was not set
  EXPECT_EQ(colours[110], 1);
  EXPECT_EQ(get_f32le(colours + 111 + 8), 0.0f);
  EXPECT_EQ(get_f32le(colours + 123), 0.0f);  // NaN stored as 0
  EXPECT_EQ(get_f32le(colours + 127), 9.9f);
  EXPECT_EQ(get_f32le(colours + 139), -9.9f);

  // Read back: the clouds as written; the unset sky from the world's set.
  uint8_t world_event[world_colours_event_size];
  build_world_colours_event(world_event);
  // The sky colours start at byte 72 of the event's colour block, and green is the second float.
  // Scripts see colours times 255, hence the rounding before the comparison.
  const float world_sky_green = get_f32le(world_event + event_get_tavrin_colors::colours + 72 + 4);
  const std::string sky_green = std::to_string(static_cast<int>(std::lround(world_sky_green * 255.0f)));
  EXPECT_EQ(run(read_all, 100),
            "SUCCESS | said 15 true 3 9 | said true 255 999 false " + sky_green + " true 0 0.00 9.90 -9.90 | globals");
}

TEST_F(WeatherBuiltinsTest, GroupsNotSetKeepTheirStoredValues) {
  put_member(9, 0x11, 6);
  // The first call stores 100 for the sky. The second has `set_sky` off, so its 7 must be ignored
  // and the stored group, flag included, stays as it was.
  EXPECT_EQ(run("weather w; event start() { w.set_sky = true; w.sky_color[1] = 100; set_weather(w); "
                "w.set_sky = false; w.sky_color[1] = 7; w.set_clouds = false; set_weather(w); }",
                100),
            "SUCCESS | globals");
  uint8_t row[domain_row_size];
  stored(row);
  EXPECT_EQ(row[domain_owner_settings + 3], 0);
  EXPECT_EQ(row[domain_colour_textures + 73], 1);
  EXPECT_EQ(get_f32le(row + domain_colour_textures + 74 + 4), 100.0f / 255.0f);
  EXPECT_EQ(run("weather w; event start() { get_weather(out w); say(itos(w.sky_color[1]) + btos(w.set_clouds)); }", 100),
            "SUCCESS | said 100false | globals");
}

TEST_F(WeatherBuiltinsTest, OnlyRankFiveMayChangeTheWeather) {
  // One rank below the 5 that may write. The error also ends the script, so "after" is not said.
  put_member(9, 0x11, 4);
  const char* source = "weather w; event start() { w.fog = 3; set_weather(w); say(\"after\"); }";
  EXPECT_EQ(run(source, 100), "E_NO_ACCESS_RIGHTS | globals | error: no access rights\n");
  EXPECT_EQ(run(source, 101), "E_NO_ACCESS_RIGHTS | globals | error: no access rights\n");
  uint8_t row[domain_row_size];
  stored(row);
  EXPECT_EQ(row[domain_owner_settings + 1], 0);
  // Free land reads the world's weather without clouds or fog.
  const std::string free_land = run(read_all, 101);
  // The 29 characters are exactly the first said line; what follows depends on the world's
  // colours.
  EXPECT_EQ(free_land.substr(0, 29), "SUCCESS | said 0 false 0 0 | ");
}

}  // namespace
}  // namespace tavrin::test
