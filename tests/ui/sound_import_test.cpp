// The Import Sound window on the null window host: a file chosen through
// the chooser's hook, tested, stopped and added; the jobs that reach the
// server; the window opened again for another object; and the display
// names of chosen paths.
#include "ui/sound_import_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "audio/object_sound.h"
#include "audio/positional/sound_event.h"
#include "ui/sound_display_name.h"
#include "client/core/setting_events.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "tests/ui/ui_fixture.h"

namespace tavrin {
namespace {

namespace c = sound_import_control;

// Replaces the window's services with hooks that record into the members below. The hooks can run
// on the window thread while the test thread reads the same members, so both sides take lock_. An
// empty chosen_ plays a user who cancels the chooser.
class SoundImport : public WindowFolder {
 protected:
  void SetUp() override {
    WindowFolder::SetUp();
    ASSERT_EQ(std::system("command -v sox > /dev/null 2>&1"), 0) << "sox is a test package";
    // Discards sound records left by earlier tests, so that event counts start from nothing.
    take_sound_records();
    sound_import_services s;
    s.choose_file = [this](std::u16string_view, const std::string& folder, std::string& path, std::string& ended_in) {
      std::lock_guard<std::mutex> hold(lock_);
      start_folders_.push_back(folder);
      // The folder is reported even when the choice is cancelled, which lets a test check that the
      // next choice starts there.
      ended_in = folder_.string();
      if (chosen_.empty()) return false;
      path = chosen_;
      return true;
    };
    s.store_sound = [this](const uint8_t signature[16], const std::vector<uint8_t>& bytes) {
      std::lock_guard<std::mutex> hold(lock_);
      // The 16 signature bytes are used raw as the map key. The length is passed because a
      // signature may contain zero bytes.
      stored_[std::string(reinterpret_cast<const char*>(signature), 16)] = bytes;
    };
    s.read_sound = [this](const uint8_t signature[16]) -> std::optional<std::vector<uint8_t>> {
      std::lock_guard<std::mutex> hold(lock_);
      auto found = stored_.find(std::string(reinterpret_cast<const char*>(signature), 16));
      if (found == stored_.end()) return std::nullopt;
      return found->second;
    };
    s.send_job = [this](const std::vector<uint8_t>& job) {
      std::lock_guard<std::mutex> hold(lock_);
      jobs_.push_back(job);
    };
    set_sound_import_services(s);
  }
  // The hooks capture this fixture. They stay in place while the base class tears down and are
  // replaced before the fixture is destroyed.
  void TearDown() override {
    WindowFolder::TearDown();
    set_sound_import_services({});
    take_sound_records();
  }

  // The options are given twice because sox takes the first set for its empty input and the second
  // for the output file. "3000s" means 3000 samples, about 68 ms at 44100 Hz. The quotes keep a
  // name with a blank, such as "Door Bell.wav", in one argument.
  std::string wav(const std::string& name, const std::string& options) {
    const std::string path = (folder_ / name).string();
    const std::string command = "sox " + options + " -n " + options + " '" + path + "' synth 3000s sine 440 2> /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }
  void choose(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    chosen_ = path;
  }
  // Clicks five units inside the control, then drains the window thread's queue so that the
  // effects are complete when this returns. A caller must not hold lock_, since a hook run by the
  // click would wait for it.
  void press(int32_t control) {
    int32_t x = 0, y = 0;
    user_input hands(windows);
    hands.point_at(sound_import_dialog, control, 5, 5, x, y);
    hands.click(x, y);
    windows.run_there([&] { windows.system().drain(); });
  }
  // Gives the part of the control's line from its number on. The blanks around the number keep 12
  // from matching inside 112.
  std::string control_line(int32_t control) {
    const std::string text = controls(sound_import_dialog);
    const std::string id = " " + std::to_string(control) + " ";
    const size_t at = text.find(id);
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
  }
  bool shown(int32_t control) { return control_line(control).find(" hidden") == std::string::npos; }
  std::string text_of(int32_t control) {
    // The text runs from the first quote to the last, so quotes within it are kept.
    const std::string line = control_line(control);
    const size_t open = line.find('"');
    return line.substr(open + 1, line.rfind('"') - open - 1);
  }
  // The queued sound events as (object id, signature's first byte, zero signature).
  std::vector<sound_event> sound_events() {
    // Taking the records also empties the queue, so each call gives only the events since the one
    // before.
    std::vector<sound_event> events;
    for (const auto& record : take_sound_records()) events.push_back(read_sound_event(record.data()));
    return events;
  }

  std::mutex lock_;
  std::string chosen_;                               // guarded by lock_
  std::vector<std::string> start_folders_;           // guarded by lock_
  std::map<std::string, std::vector<uint8_t>> stored_;  // guarded by lock_
  std::vector<std::vector<uint8_t>> jobs_;           // guarded by lock_
};

TEST_F(SoundImport, AChosenFileIsTestedStoppedAndAdded) {
  open_sound_import(4711);
  EXPECT_FALSE(shown(c::add_button));
  EXPECT_EQ(text_of(c::select_button), "Select file");
  press(c::select_button);  // cancelled
  EXPECT_FALSE(shown(c::add_button));
  choose(wav("Door Bell.wav", "-r 44100 -b 16 -c 1"));
  press(c::select_button);
  EXPECT_EQ(text_of(c::name_text), "Door Bell");
  EXPECT_TRUE(shown(c::add_button));
  {
    // The lock lives in its own block so that it is released before the next press.
    std::lock_guard<std::mutex> hold(lock_);
    // The second choice starts where the first one ended.
    EXPECT_EQ(start_folders_, (std::vector<std::string>{"", folder_.string()}));
  }
  // Drops the events caused by opening and choosing, leaving only those of the test button to be
  // counted.
  sound_events();

  press(c::test_button);
  const sound_import_view view = sound_import_state();
  std::vector<sound_event> events = sound_events();
  // Testing first sends an event with a zero signature, the same one that the stop button sends
  // alone, and then the event that plays the file. The second goes out for object 0, not for the
  // 4711 the window was opened for.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(is_zero_signature(events[0].signature));
  EXPECT_EQ(events[1].object_id, 0);
  EXPECT_EQ(std::vector<uint8_t>(events[1].signature.begin(), events[1].signature.end()),
            std::vector<uint8_t>(view.signature.begin(), view.signature.end()));
  EXPECT_EQ(events[1].max_distance, 1024);
  EXPECT_EQ(events[1].volume, 255);

  press(c::stop_button);
  events = sound_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(is_zero_signature(events[0].signature));

  press(c::add_button);
  // Taken after the last press and held to the end, because everything below reads what the hooks
  // recorded.
  std::lock_guard<std::mutex> hold(lock_);
  ASSERT_EQ(jobs_.size(), 2u);
  const std::vector<uint8_t>& stored = stored_.begin()->second;
  signature check;
  // The signature is computed afresh from the stored bytes, which ties the stored sound, the
  // window's state and the add job to the same contents.
  compute_signature(stored.data(), stored.size(), check);
  EXPECT_EQ(std::vector<uint8_t>(check.bytes, check.bytes + 16),
            std::vector<uint8_t>(view.signature.begin(), view.signature.end()));
  const std::vector<uint8_t>& put = jobs_[0];
  // The first job carries the sound itself: a 4-byte number, one byte holding 12, then the stored
  // bytes unchanged.
  ASSERT_EQ(put.size(), 5 + stored.size());
  EXPECT_EQ(get_u32le(put.data()), 6500600u);
  EXPECT_EQ(put[4], 12);
  EXPECT_EQ(std::vector<uint8_t>(put.begin() + 5, put.end()), stored);
  const std::vector<uint8_t>& add = jobs_[1];
  // The 77 bytes are 4 for the job number, 4 for the object, 1 holding 12, 32 for the name, 16 for
  // the signature and 20 zeros. The name is filled up with zeros to its full width.
  ASSERT_EQ(add.size(), 77u);
  EXPECT_EQ(get_u32le(add.data()), 6600010u);
  EXPECT_EQ(get_u32le(add.data() + 4), 4711u);
  EXPECT_EQ(add[8], 12);
  std::string name(32, '\0');
  name.replace(0, 9, "Door Bell");
  EXPECT_EQ(std::string(add.begin() + 9, add.begin() + 41), name);
  EXPECT_EQ(std::vector<uint8_t>(add.begin() + 41, add.begin() + 57),
            std::vector<uint8_t>(view.signature.begin(), view.signature.end()));
  EXPECT_EQ(std::vector<uint8_t>(add.begin() + 57, add.end()), std::vector<uint8_t>(20, 0));
}

TEST_F(SoundImport, ARefusedFileShowsItsTextAndSendsNothing) {
  open_sound_import(5);
  struct refused_case {
    const char* what;
    std::string path;
    const char* text;
  };
  const std::vector<refused_case> cases = {
      {"8-bit", wav("eight.wav", "-r 44100 -b 8 -c 1"), "must be 16bit"},
      {"22050 Hz", wav("half.wav", "-r 22050 -b 16 -c 1"), "must be 44.1Khz"},
      {"missing", (folder_ / "gone.wav").string(), "file not found"},
  };
  // The loop variable hides the alias of the same name, yet c::test_button still compiles, because
  // a name before :: is looked up only among namespaces, types and templates.
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.what);
    choose(c.path);
    press(c::select_button);
    // The refusal appears when the file is tested, and adding must repeat the same text instead of
    // sending anything.
    press(c::test_button);
    EXPECT_EQ(text_of(c::error_text), c.text);
    press(c::add_button);
    EXPECT_EQ(text_of(c::error_text), c.text);
    // Choosing again clears the text.
    press(c::select_button);
    EXPECT_EQ(text_of(c::error_text), "");
  }
  std::lock_guard<std::mutex> hold(lock_);
  EXPECT_TRUE(jobs_.empty());
  EXPECT_TRUE(stored_.empty());
}

TEST_F(SoundImport, OpeningAgainForAnotherObjectOnlyResets) {
  open_sound_import(1);
  choose(wav("a.wav", "-r 44100 -b 16 -c 1"));
  press(c::select_button);
  EXPECT_EQ(text_of(c::name_text), "a");
  open_sound_import(2);
  windows.run_there([&] { windows.system().drain(); });
  // A single id proves that the second call reused the open window. Name, path and add button must
  // be back at their starting state, with only the object changed.
  EXPECT_EQ(open_ids(), (std::vector<int32_t>{sound_import_dialog}));
  EXPECT_EQ(text_of(c::name_text), "");
  EXPECT_FALSE(shown(c::add_button));
  EXPECT_EQ(sound_import_state().object_id, 2);
  EXPECT_EQ(sound_import_state().path, "");
  press(c::close_button);
  EXPECT_TRUE(open_ids().empty());
  EXPECT_EQ(window_open_flag(sound_import_dialog).load(), 0);
}

TEST(SoundDisplayName, IsTheFileNameWithoutItsExtension) {
  struct name_case {
    std::string path, name;
  };
  // Either kind of slash ends the folder, and only the last extension is removed. An empty result
  // becomes "unnamed". UTF-8 is turned into one byte per character, so C3 A9 becomes E9;
  // characters that do not fit, control characters and broken sequences are dropped. The name is
  // cut at 32 bytes, the width it has in the add job.
  const std::vector<name_case> cases = {
      {"/home/ann/sounds/Door Bell.wav", "Door Bell"},
      {"C:\\sounds\\bell.take2.wav", "bell.take2"},
      {"/mixed\\dir/x.wav", "x"},
      {"/a/.wav", "unnamed"},
      {"/a/b/", "unnamed"},
      {"no folder", "no folder"},
      {"/a/D\xC3\xA9j\xC3\xA0 vu.wav", "D\xE9j\xE0 vu"},
      {"/a/\xE6\x97\xA5\x7F\x09x.wav", "x"},
      {"/a/" + std::string(40, 'k') + ".wav", std::string(32, 'k')},
      {"/a/\xFF\xFEz.wav", "z"},
  };
  for (const name_case& c : cases) EXPECT_EQ(sound_display_name(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace tavrin
