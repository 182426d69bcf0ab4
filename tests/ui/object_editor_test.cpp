// The object editor window under the null host: the edited object, its
// item list fed by item messages, and the mesh import driven from the
// window with a fake cache, server and file dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/core/object_mesh_upload.h"
#include "foundation/bytes.h"
#include "gui/list_control.h"
#include "meshio/mesh_import_front.h"
#include "protocol/jobs_containers.h"
#include "protocol/jobs_objects.h"
#include "tests/ui/ui_fixture.h"
#include "transport/job_types.h"
#include "ui/message_window.h"
#include "ui/object_editor_window.h"
#include "ui/sound_import_window.h"

namespace tavrin {
namespace {

namespace c = object_editor_control;

// The record is zeroed first, which ends the name, as only its letters are copied; the name has to
// be shorter than its field. number identifies the item in messages, while shown is the number
// that the list prints: item 1 with shown 7 reads 7.
object_item item_record(uint32_t number, uint8_t kind, uint8_t state, const char* name, uint16_t shown) {
  object_item item{};
  put_u32le(item.data() + object_item_record::item_number, number);
  item[object_item_record::kind] = kind;
  item[object_item_record::state] = state;
  std::memcpy(item.data() + object_item_record::name, name, std::strlen(name));
  put_u16le(item.data() + object_item_record::number_shown, shown);
  return item;
}

// The client core's item messages.
std::vector<uint8_t> message_head(int32_t kind, uint32_t object_id) {
  // Kind 0 is used below for a full list, 1 for a new item, 2 for a changed one and 3 for a
  // deleted one.
  std::vector<uint8_t> m(8);
  put_i32le(m.data(), kind);
  put_u32le(m.data() + 4, object_id);
  return m;
}
std::vector<uint8_t> full_list_message(uint32_t object_id, uint32_t request, const std::vector<object_item>& items) {
  std::vector<uint8_t> m = message_head(0, object_id);
  // The head is 8 bytes; the request number takes the next 4 and the items follow without gaps, so
  // they start at byte 12.
  m.resize(12);
  put_u32le(m.data() + 8, request);
  for (const object_item& item : items) m.insert(m.end(), item.begin(), item.end());
  return m;
}
std::vector<uint8_t> item_message(int32_t kind, uint32_t object_id, const object_item& item) {
  std::vector<uint8_t> m = message_head(kind, object_id);
  m.insert(m.end(), item.begin(), item.end());
  return m;
}
std::vector<uint8_t> deleted_message(uint32_t object_id, uint32_t number) {
  std::vector<uint8_t> m = message_head(3, object_id);
  m.resize(12);
  put_u32le(m.data() + 8, number);
  return m;
}

// Replaces the services of the editor with fakes that count stored textures and meshes, keep the
// jobs and answer the file dialog from chosen_. No server answers: a test plays its part by
// calling deliver().
class ObjectEditor : public WindowFolder {
 protected:
  void SetUp() override {
    WindowFolder::SetUp();
    clear_object_mesh_upload();
    object_editor_services s;
    s.store_texture = [this](const meshed_texture_key&, const std::vector<uint8_t>&) {
      // Import work may call this from the thread that start_thread makes, so the counters are
      // changed under lock_.
      std::lock_guard<std::mutex> hold(lock_);
      ++textures_stored_;
      return 0;
    };
    s.store_mesh = [this](const meshed_texture_key&, const std::vector<uint8_t>&) {
      std::lock_guard<std::mutex> hold(lock_);
      ++meshes_stored_;
      return 0;
    };
    s.send_job = [this](const std::vector<uint8_t>& job) {
      std::lock_guard<std::mutex> hold(lock_);
      jobs_.push_back(job);
    };
    s.start_thread = [](std::function<void()> body) {
      // The body gets a real thread but is joined at once, so its work is over when this returns.
      // The body must not wait for the calling thread, which stands still meanwhile.
      std::thread(std::move(body)).join();
      return true;
    };
    s.choose_file = [this](std::string_view, std::string_view, const std::string& folder, std::string& path,
                           std::string& ended_in) {
      dialog_folders_.push_back(folder);
      // The folder is reported even when the dialog is cancelled, so a cancel also sets where the
      // next dialog starts.
      ended_in = folder_.string();
      if (chosen_.empty()) return false;
      path = chosen_;
      return true;
    };
    set_object_editor_services(s);
  }
  void TearDown() override {
    clear_object_mesh_upload();
    WindowFolder::TearDown();
  }

  object_editor_subject chair(uint32_t parts) {
    object_editor_subject subject;
    subject.object_id = 4711;
    subject.name = "chair";
    for (uint32_t k = 0; k < parts; ++k) {
      export_part part;
      // Part k gets a key starting with 0xA0 + k, so that the mesh list lines differ: a0000000,
      // a1000000.
      part.mesh_key[0] = uint8_t(0xA0 + k);
      subject.parts.push_back(part);
    }
    return subject;
  }
  std::vector<std::string> lines(int32_t list) {
    std::vector<std::string> out;
    windows.run_there([&] {
      // Draining first lets notifications sent by deliver() reach the list before it is read.
      windows.system().drain();
      set_current_dialog(dialog_of(edit_object_window));
      for (int32_t k = 1; k <= get_item_count(list); ++k) {
        char text[64] = {};
        get_item_text_8bit(k, text, sizeof text, list);
        out.emplace_back(text);
      }
    });
    return out;
  }
  void deliver(const std::vector<uint8_t>& message) {
    object_item_event event;
    ASSERT_TRUE(object_item_event_from_message(message, event));
    // The event goes into the queue before the window is told, since the notification carries only
    // a note number and not the item.
    object_editor_item_events().push(std::move(event));
    notify_dialog(edit_object_window, object_items_changed_note);
  }
  void press(int32_t control) {
    int32_t x = 0, y = 0;
    user_input hands(windows);
    hands.point_at(edit_object_window, control, 5, 5, x, y);
    hands.click(x, y);
    windows.run_there([&] { windows.system().drain(); });
  }
  std::vector<std::vector<uint8_t>> jobs_of_type(uint32_t type) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::vector<uint8_t>> found;
    // A job begins with its type in 4 bytes; shorter ones are passed over so that nothing is read
    // past their end.
    for (const std::vector<uint8_t>& job : jobs_)
      if (job.size() >= 4 && get_u32le(job.data()) == type) found.push_back(job);
    return found;
  }
  bool shown(int32_t control) {
    const std::string text = controls(edit_object_window);
    // The spaces on both sides keep control 10 from matching 100. A control that is not listed
    // counts as not shown, the same as one marked hidden.
    const std::string id = " " + std::to_string(control) + " ";
    const size_t at = text.find(id);
    if (at == std::string::npos) return false;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    return line.find(" hidden") == std::string::npos;
  }

  std::mutex lock_;
  int textures_stored_ = 0, meshes_stored_ = 0;  // guarded by lock_
  std::vector<std::vector<uint8_t>> jobs_;        // guarded by lock_
  std::vector<std::string> dialog_folders_;       // window thread, read after a drain
  std::string chosen_;
};

TEST_F(ObjectEditor, OpensOnTheObjectAndAsksForItsItems) {
  open_object_editor(chair(2));
  EXPECT_EQ(open_ids(), std::vector<int32_t>{edit_object_window});
  EXPECT_EQ(lines(c::mesh_list), (std::vector<std::string>{"1  a0000000", "2  a1000000"}));
  const std::string shown_controls = controls(edit_object_window);
  EXPECT_NE(shown_controls.find("\"chair\""), std::string::npos) << shown_controls;
  EXPECT_NE(shown_controls.find("\"2 meshes\""), std::string::npos) << shown_controls;
  EXPECT_FALSE(shown(c::importing_text));
  EXPECT_TRUE(shown(c::import_button));
  std::vector<std::vector<uint8_t>> asks = jobs_of_type(REQUEST_TYPE_LOAD_OBJECT_ITEMS);
  ASSERT_EQ(asks.size(), 1u);
  ASSERT_EQ(asks[0].size(), size_t(request_load_object_items::size));
  EXPECT_EQ(get_u32le(asks[0].data() + request_load_object_items::object_id), 4711u);
  // State 1 goes with a list that has been asked for and has not arrived.
  EXPECT_EQ(object_editor_item_state().list_state, 1);

  deliver(full_list_message(4711, object_editor_item_state().pending_request,
                            {item_record(1, 4, 3, "door", 7), item_record(2, 1, 0, "wood", 12)}));
  // Kind 4 reads SCR and kind 1 TEX. State 3 adds the mark after SCR that state 0 leaves blank.
  EXPECT_EQ(lines(c::item_list), (std::vector<std::string>{"   7 SCR! door", "  12 TEX  wood"}));
  EXPECT_TRUE(matches_golden(painted(edit_object_window), ui_goldens / "object_editor_scale1.png"));

  open_object_editor(chair(1));  // opened again on another object: notified, one window
  EXPECT_EQ(open_ids(), std::vector<int32_t>{edit_object_window});
  EXPECT_EQ(lines(c::mesh_list), std::vector<std::string>{"1  a0000000"});
  // The old items go at once, and a second request leaves for the new list.
  EXPECT_TRUE(lines(c::item_list).empty());
  EXPECT_EQ(jobs_of_type(REQUEST_TYPE_LOAD_OBJECT_ITEMS).size(), 2u);
}

TEST_F(ObjectEditor, ItemEventsKeepTheListUpToDate) {
  open_object_editor(chair(0));
  const uint32_t request = object_editor_item_state().pending_request;
  deliver(item_message(1, 4711, item_record(9, 4, 0, "early", 9)));  // before the list: dropped
  deliver(full_list_message(4711, request + 1, {item_record(5, 0, 0, "other", 5)}));  // another request
  EXPECT_TRUE(lines(c::item_list).empty());
  EXPECT_EQ(object_editor_item_state().list_state, 1);
  // This list has the number that was asked for, so it is taken; the item messages after it now
  // change the list.
  deliver(full_list_message(4711, request, {item_record(1, 4, 0, "door", 1), item_record(2, 12, 0, "bell", 2)}));
  deliver(item_message(1, 4711, item_record(3, 13, 0, "odd", 3)));
  deliver(item_message(1, 99, item_record(4, 1, 0, "elsewhere", 4)));  // another object
  deliver(item_message(2, 4711, item_record(1, 4, 3, "door", 1)));
  deliver(deleted_message(4711, 2));
  EXPECT_EQ(lines(c::item_list), (std::vector<std::string>{"   1 SCR! door", "   3 ???  odd"}));

  object_item_event event;
  // Each message from here on breaks one rule: shorter than the 8 byte head, an item cut short, a
  // list that is not a whole number of items, and an unknown kind 7.
  EXPECT_FALSE(object_item_event_from_message({1, 0, 0}, event));
  std::vector<uint8_t> short_item = message_head(1, 1);
  short_item.resize(8 + 79);
  EXPECT_FALSE(object_item_event_from_message(short_item, event));
  std::vector<uint8_t> odd_list = full_list_message(1, 1, {item_record(1, 1, 0, "a", 1)});
  odd_list.pop_back();
  EXPECT_FALSE(object_item_event_from_message(odd_list, event));
  EXPECT_FALSE(object_item_event_from_message(message_head(7, 1), event));
}

TEST_F(ObjectEditor, TheImportButtonImportsAndAnnouncesTheMesh) {
  open_object_editor(chair(1));
  chosen_.clear();
  press(c::import_button);  // cancelled
  EXPECT_TRUE(shown(c::import_button)) << "2000 shows the controls again";
  EXPECT_TRUE(jobs_of_type(REQUEST_TYPE_TEST_CONTAINERS_EXIST).empty());

  chosen_ = (folder_ / "triangle.obj").string();
  // The temporary stream is closed at the end of the statement, so the whole file is written out
  // before the import reads it. One triangle without a material gives a mesh and no texture.
  std::ofstream(chosen_) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  press(c::import_button);
  std::vector<std::vector<uint8_t>> tests = jobs_of_type(REQUEST_TYPE_TEST_CONTAINERS_EXIST);
  ASSERT_EQ(tests.size(), 1u);
  EXPECT_EQ(tests[0].size(), 25u) << "the mesh alone";
  EXPECT_EQ(tests[0][8], 0);
  EXPECT_EQ(meshes_stored_, 1);
  // send_job only records, and no answer to the test job comes, so the upload stays pending and
  // the window keeps its import button hidden.
  EXPECT_TRUE(object_mesh_upload_pending());
  EXPECT_FALSE(shown(c::import_button)) << "hidden until the upload ends";
  EXPECT_TRUE(shown(c::importing_text));
  EXPECT_FALSE(shown(c::close_button));
  close_dialog(edit_object_window);  // the close box
  EXPECT_TRUE(open_ids().empty());
  ASSERT_EQ(dialog_folders_.size(), 2u);
  EXPECT_EQ(dialog_folders_[0], "");
  EXPECT_EQ(dialog_folders_[1], folder_.string()) << "the second dialog starts where the first ended";

  open_object_editor(chair(1));
  EXPECT_FALSE(object_mesh_upload_pending()) << "opening the window clears a waiting upload";
  EXPECT_TRUE(shown(c::import_button));
}

TEST_F(ObjectEditor, ThirtyTwoMeshesShowTheMessageAndOpenNoDialog) {
  open_object_editor(chair(32));
  // The file is never written: 32 meshes are refused before the file dialog would be asked.
  chosen_ = (folder_ / "triangle.obj").string();
  press(c::import_button);
  EXPECT_TRUE(dialog_folders_.empty());
  EXPECT_EQ(message_window_title(), u"Import Mesh");
  EXPECT_EQ(message_window_text(), u"too many meshes");
  EXPECT_TRUE(shown(c::import_button));
}

// "Import .wav" opens the Import Sound window for the edited object; pressed
// again for another object, the open window is reset and takes that one.
TEST_F(ObjectEditor, ImportWavOpensTheSoundWindowForTheEditedObject) {
  open_object_editor(chair(1));
  press(c::sound_import_button);
  EXPECT_EQ(open_ids(), (std::vector<int32_t>{edit_object_window, sound_import_dialog}));
  EXPECT_EQ(sound_import_state().object_id, 4711);

  object_editor_subject lamp = chair(1);
  // Only the id differs, so the check at the end shows that the open sound window took the new
  // object.
  lamp.object_id = 815;
  open_object_editor(lamp);
  press(c::sound_import_button);
  EXPECT_EQ(open_ids(), (std::vector<int32_t>{edit_object_window, sound_import_dialog}));
  EXPECT_EQ(sound_import_state().object_id, 815);
}

}  // namespace
}  // namespace tavrin
