#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/profile.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "images/image_writer.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_database.h"
#include "tests/ui/ui_fixture.h"
#include "ui/my_profile_window.h"
#include "ui/profile_photo.h"
#include "ui/profile_rules.h"

namespace tavrin {
namespace {

TEST(ProfileRules, NameChangesAfterMoreThanSixMonths) {
  // Months are counted as year * 12 + month, here 24312 + 12 = 24324. A difference of 6 still
  // locks the name and 7 frees it. A stored month 7 ahead is editable too: the unsigned difference
  // wraps to 4294967289, which is far above 6.
  const uint32_t now = 2026 * 12 + 12;
  const std::pair<uint32_t, bool> cases[] = {{now, false}, {now - 6, false}, {now - 7, true}, {now + 7, true}};
  for (auto [stored, editable] : cases) EXPECT_EQ(name_is_editable(stored, now), editable) << now - stored;
}

TEST(ProfileRules, ExperienceAndTimeZoneTexts) {
  // The expected levels fit floor(log2(experience + 1)): 2 gives log2(3), so level 1, and 1000
  // gives 9 because 1001 lies between 512 and 1024. The largest input must give 32, although
  // adding one to it in 32 bits would wrap to 0.
  const std::pair<uint32_t, int32_t> levels[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {1000, 9}, {0xFFFFFFFF, 32}};
  for (auto [experience, level] : levels) EXPECT_EQ(experience_level(experience), level) << experience;
  // The input is in minutes and the text shows whole hours only, so 330 becomes GMT+5 and its half
  // hour is dropped.
  const std::pair<int32_t, const char*> zones[] = {{-120, "GMT-2"}, {60, "GMT+1"}, {0, "GMT+0"}, {330, "GMT+5"}};
  for (auto [bias, text] : zones) EXPECT_EQ(time_zone_text(bias), text) << bias;
}

TEST(ProfileRules, PhotosAreHalvedWhileBothSidesAreTooLarge) {
  // 1000 x 400 is halved twice, by way of 500 x 200, and stops at 250 x 100 because the height now
  // fits even though 250 is still wider than the 230 that counts as fitting. 2000 x 150 and 230 x
  // 1000 stay whole since one side already fits. 231 x 161 shows that odd sides round down, to 115
  // x 80.
  const std::pair<picture_size, picture_size> cases[] = {
      {{1000, 400}, {250, 100}}, {{2000, 150}, {2000, 150}}, {{231, 161}, {115, 80}}, {{230, 1000}, {230, 1000}}};
  for (auto [given, stored] : cases) {
    picture_size got = photo_size(given);
    EXPECT_EQ(got.width, stored.width) << given.width << "x" << given.height;
    EXPECT_EQ(got.height, stored.height) << given.width << "x" << given.height;
  }
}

TEST(ProfileRules, TheCountryComesFromTheLocaleTerritory) {
  // The explicit length 3 keeps the closing zero in the expected string. The territory is raised
  // to upper case and ends at a dot or an at sign. A locale without a territory, or with one of
  // three letters such as RSB, gives three zeros.
  const std::pair<const char*, std::u16string> cases[] = {
      {"fr_FR.UTF-8", std::u16string(u"FR\0", 3)}, {"de_at", std::u16string(u"AT\0", 3)},
      {"C", std::u16string(3, u'\0')},              {"en_US@euro", std::u16string(u"US\0", 3)},
      {"", std::u16string(3, u'\0')},               {"sr_RSB", std::u16string(3, u'\0')},
  };
  for (const auto& [locale, code] : cases) {
    std::array<char16_t, 3> got = country_from_locale(locale);
    EXPECT_EQ(std::u16string(got.data(), 3), code) << locale;
  }
}

class MyProfile : public WindowFolder {};

TEST_F(MyProfile, SavingChecksTheNameAndKeepsAStoredCountry) {
  profile_block block{};
  my_profile_choices choices;
  choices.name = u"Anna-";
  choices.name_editable = true;
  choices.first_start = true;
  // A refused name must leave the block untouched, which the save counter still at 0 stands for.
  EXPECT_FALSE(apply_profile_choices(block, choices, 24324, 45000, "fr_FR.UTF-8")) << "a trailing separator";
  EXPECT_EQ(get_u16le(&block[profile::save_counter]), 0u) << "nothing saved";
  choices.name = u"Anna";
  choices.gender = 1;
  choices.language = 0;
  choices.about[0] = u"Hello";
  ASSERT_TRUE(apply_profile_choices(block, choices, 24324, 45000, "fr_FR.UTF-8"));
  EXPECT_EQ(profile_avatar_name(block), u"Anna");
  EXPECT_EQ(get_u16le(&block[profile::name_change_month]), 24324u);
  // Characters are stored as 16-bit little-endian units, so the second letter is two bytes further
  // on.
  EXPECT_EQ(get_u16le(&block[profile::country_code]), u'F');
  EXPECT_EQ(get_u16le(&block[profile::country_code + 2]), u'R');
  EXPECT_EQ(get_u16le(&block[profile::title]), u'N') << "\"Newbie\" at the first start";
  EXPECT_EQ(get_u32le(&block[profile::creation_value]), 45000u);
  EXPECT_EQ(get_u16le(&block[profile::save_counter]), 1u);
  std::array<uint8_t, 16> first_random;
  // The random bytes are copied out now because the next save overwrites them in the block.
  std::memcpy(first_random.data(), &block[profile::save_random], 16);
  choices.first_start = false;
  choices.name_editable = false;
  choices.title = u"Builder";
  // Month, value and locale all differ from the first save, so a field that is wrongly rewritten
  // shows. The country and the creation value must keep their first contents, while the change
  // value moves to 45010 and the counter to 2.
  ASSERT_TRUE(apply_profile_choices(block, choices, 24330, 45010, "de_DE.UTF-8"));
  EXPECT_EQ(get_u16le(&block[profile::country_code]), u'F') << "a stored code stays";
  EXPECT_EQ(get_u32le(&block[profile::creation_value]), 45000u);
  EXPECT_EQ(get_u32le(&block[profile::change_values]), 45010u);
  EXPECT_EQ(get_u16le(&block[profile::save_counter]), 2u);
  EXPECT_NE(std::memcmp(first_random.data(), &block[profile::save_random], 16), 0) << "new random bytes";
}

TEST_F(MyProfile, TheFirstStartWindowMatchesItsReviewedPicture) {
  for (int32_t scale : {1, 2}) {
    // The scale is set before the window opens, and the window is closed after each pass so that
    // the next one is built at the new scale.
    set_gui_scale(scale);
    open_my_profile();
    EXPECT_TRUE(matches_golden(painted(my_profile_window),
                               ui_goldens / ("my_profile_first_start_scale" + std::to_string(scale) + ".png")));
    close_all();
  }
}

TEST_F(MyProfile, AnInvalidNameKeepsTheWindowOpenWithItsMessage) {
  open_my_profile();
  windows.run_there([&] {
    // The handler is called directly instead of through a click, so the test itself names the
    // current dialog for the call and clears it afterwards. Nothing is typed first, so the name
    // the window opened with is the one refused.
    set_current_dialog(dialog_of(my_profile_window));
    dialog_event press{my_profile_window, dialog_event_button, 10000, {}};
    my_profile_window_handler(&press);
    set_current_dialog(nullptr);
  });
  EXPECT_EQ(open_ids(), std::vector<int32_t>{my_profile_window});
  EXPECT_NE(controls(my_profile_window).find("text 1100 10,328,380,20 \"Please change Name\""), std::string::npos)
      << controls(my_profile_window);
}


// Unblock offers the purchase only with rights, and then hides itself.
TEST_F(MyProfile, UnblockOffersThePurchaseOnlyToUsersWithRights) {
  for (bool rights : {false, true}) {
    SCOPED_TRACE(rights);
    // Empties the record of calls, so that the comparison below sees only those made in this pass.
    take_stand_in_calls();
    login_state().rights_flag = rights;
    open_my_profile();
    windows.run_there([&] {
      set_current_dialog(dialog_of(my_profile_window));
      dialog_event press{my_profile_window, dialog_event_button, 10002, {}};
      my_profile_window_handler(&press);
      set_current_dialog(nullptr);
    });
    std::vector<std::string> expected;
    // Without rights the expected list stays empty and the button must remain visible. With rights
    // there is exactly one offer and the button is hidden.
    if (rights) expected.push_back("offer_purchase(3,250,Unblock Avatar)");
    EXPECT_EQ(take_stand_in_calls(), expected);
    EXPECT_EQ(controls(my_profile_window).find("\"Unblock\" hidden") != std::string::npos, rights)
        << controls(my_profile_window);
    close_all();
  }
  // The login state outlives this test, so the flag is put back for the tests that follow.
  login_state().rights_flag = false;
}

rgba_image plain_picture(uint32_t width, uint32_t height) {
  rgba_image picture;
  picture.width = width;
  picture.height = height;
  // Four bytes per pixel, with the product widened to size_t before multiplying. Since every byte
  // is the same, two pictures of equal size are identical, which the check for a repeated picture
  // relies on.
  picture.pixels.assign(size_t(width) * height * 4, 0x80);
  return picture;
}

class ProfilePhoto : public WindowFolder {
 protected:
  // The transaction opens after the base set-up and ends before the base tear-down, so it lies
  // wholly within the base fixture's lifetime.
  void SetUp() override {
    WindowFolder::SetUp();
    ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
  }
  void TearDown() override {
    db_end_transaction(inventory_tables.database);
    WindowFolder::TearDown();
  }
  // Points into the block itself, so the bytes seen through it follow later changes to the block.
  const uint8_t* key(const profile_block& block) { return &block[profile::photo_signature]; }
};

TEST_F(ProfilePhoto, AChosenPictureIsStoredAtItsHalvedSizeOnceAndReleasedByReference) {
  struct size_case {
    uint32_t width, height, stored_width, stored_height;
  };
  const size_case cases[] = {{1000, 400, 250, 100}, {2000, 150, 2000, 150}, {200, 100, 200, 100}};
  for (const size_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    profile_block block{};
    set_profile_photo(plain_picture(c.width, c.height), block);
    std::optional<rgba_image> stored = stored_profile_photo(block);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->width, c.stored_width);
    EXPECT_EQ(stored->height, c.stored_height);
    // The same picture again only adds a reference: two releases remove it.
    profile_block again{};
    set_profile_photo(plain_picture(c.width, c.height), again);
    EXPECT_EQ(std::memcmp(key(block), key(again), 16), 0);
    // The key is copied because the block names no photo once it is released, while the container
    // must still be looked up under its old key. After the first release the second profile still
    // holds a reference, so the container exists; the second release removes it.
    std::array<uint8_t, 16> kept{};
    std::memcpy(kept.data(), key(block), 16);
    release_profile_photo(block);
    EXPECT_FALSE(stored_profile_photo(block).has_value()) << "the profile names no photo";
    EXPECT_TRUE(inventory_container_exists(profile_photo_kind, kept.data()));
    release_profile_photo(again);
    EXPECT_FALSE(inventory_container_exists(profile_photo_kind, kept.data()));
    release_profile_photo(again);  // no photo: nothing happens
  }
}

TEST_F(ProfilePhoto, OnlyReadablePicturesWithinTheLimitsAreTaken) {
  struct file_case {
    const char* name;
    uint32_t width, height;  // 0: not a picture
    int32_t result;
  };
  // The wide file is a valid PNG but is refused for its 5000 pixels of width. The text file has a
  // picture's name without its contents, and the missing one is not written at all, so that
  // opening it fails.
  const file_case cases[] = {
      {"small.png", 40, 30, 0},
      {"wide.png", 5000, 2, -1},
      {"text.png", 0, 0, -1},
      {"missing.png", 0, 0, -1},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path file = folder_ / c.name;
    // A width of 0 selects the cases without picture data; the others are encoded here as real PNG
    // files.
    if (c.width != 0) {
      image_save_options options;
      options.format = image_format_png;
      std::optional<std::vector<uint8_t>> bytes;
      ASSERT_EQ(save_image(plain_picture(c.width, c.height), options, bytes), 0);
      ASSERT_TRUE(bytes.has_value());
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    } else if (std::string(c.name) != "missing.png") {
      std::ofstream(file) << "not a picture";
    }
    rgba_image picture;
    EXPECT_EQ(read_profile_photo(file.string(), picture), c.result);
    if (c.result == 0) {
      EXPECT_EQ(picture.width, c.width);
      EXPECT_EQ(picture.height, c.height);
    }
  }
}

}  // namespace
}  // namespace tavrin
