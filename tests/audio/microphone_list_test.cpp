// The microphone list: names cut to 32 UTF-16 units, an unreadable name
// left empty but counted, the count limited to the maximum; and the disk
// driver's one capture device.
#include "audio/microphone_list.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/audio/audio_driver_fixture.h"

namespace tavrin {
namespace {

int32_t seven_devices() { return 7; }
std::string device_name(int32_t index) {
  if (index == 2) return "";
  if (index == 3) return "A microphone whose name is longer than thirty-two units";
  return "Mic \xC3\xA9" + std::to_string(index);
}

std::u16string entry_text(const microphone_name& entry) {
  std::u16string text(entry.begin(), entry.end());
  return text.substr(0, text.find(u'\0'));
}

TEST(MicrophoneList, TheMenuListsTheFirstFive) {
  microphone_name entries[microphone_menu_entries];
  for (auto& entry : entries) entry.fill(u'x');
  ASSERT_EQ(list_microphones_from({seven_devices, device_name}, entries, microphone_menu_entries), 5);
  EXPECT_EQ(entry_text(entries[0]), u"Mic \u00e90");
  EXPECT_EQ(entry_text(entries[2]), u"");
  EXPECT_EQ(entry_text(entries[3]), u"A microphone whose name is longe");
  EXPECT_EQ(entries[3].back(), u'e');
  EXPECT_EQ(entries[0][10], u'\0');  // zero-padded
  EXPECT_EQ(entry_text(entries[4]), u"Mic \u00e94");
  EXPECT_EQ(microphone_menu_first_command + 4, 2504);
}

class DiskMicrophones : public test::AudioDriverTest {};

TEST_F(DiskMicrophones, TheDiskDriverHasOneCaptureDevice) {
  use_driver("disk");
  microphone_name entries[microphone_menu_entries];
  EXPECT_EQ(list_microphones(entries, microphone_menu_entries), 1);
  EXPECT_FALSE(entry_text(entries[0]).empty());
}

}  // namespace
}  // namespace tavrin
