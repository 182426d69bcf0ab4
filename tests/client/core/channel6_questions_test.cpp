// The channel-6 events that answer editing, ask the user something or hand
// a setting on: object errors and editing, item lists, payment and
// animation questions, money, colours, appearance uploads, script settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/core/animation_requests.h"
#include "client/core/appearance_events.h"
#include "client/core/client_login.h"
#include "client/core/cnet6_thread.h"
#include "client/core/editing_events.h"
#include "client/core/money_sync.h"
#include "client/core/object_editor_hooks.h"
#include "client/core/setting_events.h"
#include "database/search_mode.h"
#include "foundation/role.h"
#include "inventory/inventory_database.h"
#include "protocol/jobs_appearance.h"
#include "protocol/jobs_containers.h"
#include "tests/client/core/object_cache_fixture.h"
#include "tests/images/picture_fixture.h"

namespace tavrin {
namespace {

// The type fills the first four bytes, so every offset the tests write to counts from the start of
// the job, type included.
std::vector<uint8_t> job(uint32_t type, uint32_t size) {
  std::vector<uint8_t> bytes(size, 0);
  put_u32le(bytes.data(), type);
  return bytes;
}

// Markers, questions and setting records are shared by the whole process. They are cleared after
// the base class has set up its caches, and the questions once more at the end.
class Channel6Questions : public ObjectCache {
 protected:
  void SetUp() override {
    ObjectCache::SetUp();
    clear_object_request_marker();
    close_object_editor_state();
    clear_payment_questions();
    clear_animation_authorisations();
    reset_setting_events();
    take_item_messages();
  }
  void TearDown() override {
    // One test switches the role to chat; it is restored here so that a test which stops early
    // cannot leave it changed.
    process_role = role_full_client;
    clear_payment_questions();
    clear_animation_authorisations();
    ObjectCache::TearDown();
  }
  // Gives the types of the sent jobs in sending order, so a test can check the order as well as
  // the choice of requests.
  std::vector<uint32_t> put_types() {
    std::vector<uint32_t> out;
    for (const put_record& r : io.puts) out.push_back(get_u32le(r.job.data()));
    return out;
  }
  // Stores an 8 by 8 picture, level 3, under sign(n) in a transaction of its own. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  void cache_picture(uint8_t n) {
    bytes blob = upload_blob(photo_like(8, 8, n), 0x01, 3, 0);
    ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
    ASSERT_TRUE(cache_container_blob(1, sign(n).data(), blob.data(), uint32_t(blob.size())));
    ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  }
};

// The message appears in every case, even when no request is pending. The marker is cleared only
// if the refused type equals it, so an error about creating an object does not cancel a waiting
// open request.
TEST_F(Channel6Questions, AnObjectErrorShowsItsCodeAndClearsOnlyAMatchingMarker) {
  struct row {
    uint32_t marker, refused_type, code;
    uint32_t marker_after;
  } table[] = {
      {REQUEST_TYPE_CREATE_OBJECT, REQUEST_TYPE_CREATE_OBJECT, 9, 0},
      {REQUEST_TYPE_OPEN_OBJECT, REQUEST_TYPE_CREATE_OBJECT, 2, REQUEST_TYPE_OPEN_OBJECT},
      {0, REQUEST_TYPE_OPEN_OBJECT, 1, 0},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.code);
    set_pending_object_request(r.marker);
    std::vector<uint8_t> error = job(EVENT_TYPE_OBJECT_ERROR, 12);
    put_u32le(error.data() + 4, r.refused_type);
    put_u32le(error.data() + 8, r.code);
    run(treat_event_object_error, error);
    EXPECT_EQ(take_stand_in_calls(), std::vector<std::string>{"show_object_error_message(" + std::to_string(r.code) + ")"});
    EXPECT_EQ(pending_object_request(), r.marker_after);
  }
}

TEST_F(Channel6Questions, EditObjectOpensTheEditorOnlyForItsOwnRequest) {
  const cache_area here{3, 4};
  enter(here);
  load_objects(here, {5});
  create_parts(here, 5, 2);
  drain();
  // The job names the object by its area, 3 and 4, and its number in that area, 5.
  std::vector<uint8_t> edit = job(EVENT_TYPE_EDIT_OBJECT, 8);
  edit[4] = 3;
  edit[5] = 4;
  put_u16le(edit.data() + 6, 5);

  // Without a pending open request the event must not open a window, although the object is
  // cached.
  run(treat_event_edit_object, edit);  // nobody waits
  EXPECT_TRUE(take_stand_in_calls().empty());
  EXPECT_FALSE(copy_object_editor_state().open);

  set_pending_object_request(REQUEST_TYPE_OPEN_OBJECT);
  std::vector<uint8_t> elsewhere = edit;
  put_u16le(elsewhere.data() + 6, 6);  // not cached: ignored, the marker stays
  run(treat_event_edit_object, elsewhere);
  EXPECT_EQ(pending_object_request(), REQUEST_TYPE_OPEN_OBJECT);

  // The marker has survived the event for the other object, so this one still finds it, opens the
  // editor and uses the marker up.
  run(treat_event_edit_object, edit);
  EXPECT_EQ(take_stand_in_calls(), std::vector<std::string>{"open_object_editor_window"});
  EXPECT_EQ(pending_object_request(), 0u);
  object_editor_state state = copy_object_editor_state();
  EXPECT_TRUE(state.open);
  EXPECT_EQ(get_u32le(state.page0.data() + 9), 1005u);  // the object id
  EXPECT_EQ(state.parts[cached_part_size + 64], 101);    // part 1's mesh
}

// A list must be exactly 16 + 80 * count bytes: two items need 176, and 175 is refused. An empty
// list is valid with 16. The job for 9001 items has the right size, so there it is the count that
// is refused, and 15 bytes cannot even hold the header.
TEST_F(Channel6Questions, ItemListsOfAnotherSizeThanTheirCountSaysAreIgnored) {
  struct row {
    uint32_t count, size;
    bool pushed;
  } table[] = {{2, 175, false}, {2, 176, true}, {0, 16, true}, {9001, 16 + 80 * 9001, false}, {1, 15, false}};
  for (const row& r : table) {
    SCOPED_TRACE(r.size);
    std::vector<uint8_t> items = job(EVENT_TYPE_LOAD_OBJECT_ITEMS, r.size);
    if (r.size >= 16) {
      put_u32le(items.data() + 4, 77);
      put_u32le(items.data() + 8, 1234);
      put_u32le(items.data() + 12, r.count);
    }
    run(treat_event_load_object_items, items);
    std::vector<std::vector<uint8_t>> messages = take_item_messages();
    ASSERT_EQ(messages.size(), r.pushed ? 1u : 0u);
    if (!r.pushed) continue;
    // The window's message has a header of 12 bytes instead of 16, and the two numbers change
    // places: 1234 from offset 8 comes first, then 77 from offset 4.
    EXPECT_EQ(messages[0].size(), 12u + 80 * r.count);
    EXPECT_EQ(get_u32le(messages[0].data() + 4), 1234u);
    EXPECT_EQ(get_u32le(messages[0].data() + 8), 77u);
    EXPECT_EQ(notes.back(), (std::pair<int32_t, int32_t>{7, 3000}));
  }
  std::vector<uint8_t> deleted = job(EVENT_TYPE_OBJECT_ITEM_DELETED, 12);
  put_u32le(deleted.data() + 4, 9);
  put_u32le(deleted.data() + 8, 4);
  run(treat_event_object_item_deleted, deleted);
  std::vector<std::vector<uint8_t>> messages = take_item_messages();
  ASSERT_EQ(messages.size(), 1u);
  // A deletion is message 3, followed by the job's two numbers in the order they came.
  EXPECT_EQ(messages[0], (std::vector<uint8_t>{3, 0, 0, 0, 9, 0, 0, 0, 4, 0, 0, 0}));
}

// With the window's hooks bound, the item messages go to its queue (the
// note 3000 still follows each) and the window itself opens the object.
std::vector<std::vector<uint8_t>> hooked_messages;
int hooked_opens = 0;

TEST_F(Channel6Questions, BoundObjectEditorHooksTakeTheItemMessagesAndTheOpening) {
  hooked_messages.clear();
  hooked_opens = 0;
  const cache_area here{3, 4};
  enter(here);
  load_objects(here, {5});
  create_parts(here, 5, 1);
  drain();
  // Loading the objects may have left calls and notes behind; they are dropped so that the checks
  // below see only the events of this test.
  take_stand_in_calls();
  notes.clear();
  set_object_editor_hooks({[] { ++hooked_opens; },
                           [](std::vector<uint8_t> message) { hooked_messages.push_back(std::move(message)); }});
  std::vector<uint8_t> added = job(EVENT_TYPE_OBJECT_ITEM_ADDED, 88);
  put_u32le(added.data() + 4, 9);
  added[8] = 5;
  run(treat_event_object_item_added, added);
  std::vector<uint8_t> deleted = job(EVENT_TYPE_OBJECT_ITEM_DELETED, 12);
  put_u32le(deleted.data() + 4, 9);
  put_u32le(deleted.data() + 8, 5);
  run(treat_event_object_item_deleted, deleted);
  // The marker is needed here too: bound hooks change who opens the window, not when it may open.
  set_pending_object_request(REQUEST_TYPE_OPEN_OBJECT);
  std::vector<uint8_t> edit = job(EVENT_TYPE_EDIT_OBJECT, 8);
  edit[4] = 3;
  edit[5] = 4;
  put_u16le(edit.data() + 6, 5);
  run(treat_event_edit_object, edit);
  // The hooks are unbound before the first check, because a failing ASSERT would leave the test
  // with them still bound.
  set_object_editor_hooks({});

  EXPECT_TRUE(take_item_messages().empty());
  ASSERT_EQ(hooked_messages.size(), 2u);
  // The added item's job is 88 bytes: type, object and one 80-byte item. The message has the same
  // size, with 1 as its own type.
  EXPECT_EQ(hooked_messages[0].size(), 8u + 80);
  EXPECT_EQ(hooked_messages[0][0], 1);
  EXPECT_EQ(hooked_messages[0][8], 5);
  EXPECT_EQ(hooked_messages[1], (std::vector<uint8_t>{3, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0}));
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0], (std::pair<int32_t, int32_t>{7, 3000}));
  EXPECT_EQ(notes[1], (std::pair<int32_t, int32_t>{7, 3000}));
  EXPECT_EQ(hooked_opens, 1);
  EXPECT_TRUE(take_stand_in_calls().empty()) << "no stand-in call once the window is bound";
}

// Question windows are numbered from 4100 by slot. The second question about object 5 withdraws
// the first with note 3 and opens in slot 1 with the new price of 12.
TEST_F(Channel6Questions, ANewPaymentQuestionWithdrawsTheOldOneForTheSameThing) {
  auto buy = [&](uint16_t nr, uint32_t price) {
    std::vector<uint8_t> ask = job(EVENT_TYPE_ASK_MONEY_TO_BUY_OBJECT, 60);
    put_u32le(ask.data() + 52, price);
    put_u16le(ask.data() + 56, 0x0102);
    put_u16le(ask.data() + 58, nr);
    run(treat_event_ask_money_to_buy_object, ask);
  };
  buy(5, 10);
  buy(5, 12);
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{4100, open_note}, {4100, 3}, {4101, open_note}}));
  EXPECT_EQ(payment_question_state(0), 3);
  EXPECT_EQ(copy_payment_question(1).price, 12u);
  EXPECT_EQ(copy_payment_question(1).phase, 2);
  notes.clear();
  // The withdrawn question still occupies slot 0, so object 6 gets slot 2 and nothing is left for
  // the payment that follows.
  buy(6, 1);  // the last free slot
  std::vector<uint8_t> pay = job(EVENT_TYPE_ASK_PAY, 64);
  put_u32le(pay.data() + 28, 99);
  run(treat_event_ask_pay, pay);  // every slot busy: dropped
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{4102, open_note}}));
  // The dropped question has not overwritten the one in the last slot.
  EXPECT_EQ(copy_payment_question(2).nr, 6);
}

// Popups are numbered from 4000 by slot, and a question is found again by its session. Session 40
// asking a second time therefore replaces signature 1 by 3 in slot 0 without another note.
TEST_F(Channel6Questions, AnimationQuestionsOpenFreeRecordsAndAWithdrawalClosesTheirs) {
  auto ask = [&](uint16_t session, uint8_t signature) {
    std::vector<uint8_t> q = job(EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION, 22);
    std::memset(q.data() + 4, signature, 16);
    put_u16le(q.data() + 20, session);
    run(treat_event_ask_authorization_animation, q);
  };
  ask(40, 0);  // a null signature without a question: nothing
  EXPECT_TRUE(notes.empty());
  ask(40, 1);
  ask(41, 2);
  ask(40, 3);  // the same avatar again: a new signature, no new popup
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{4000, open_note}, {4001, open_note}}));
  EXPECT_EQ(copy_animation_authorisation(0).signature[0], 3);
  notes.clear();
  ask(40, 0);
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{4000, close_note}}));
  EXPECT_EQ(copy_animation_authorisation(0).state, 2u);

  // Accepting a withdrawn question sends nothing; an asking one the grant.
  EXPECT_FALSE(grant_animation_request(0));
  EXPECT_TRUE(io.puts.empty());
  // Slot 1 belongs to session 41. The grant is six bytes, the type and that session, so the answer
  // does not repeat the signature.
  EXPECT_TRUE(grant_animation_request(1));
  ASSERT_EQ(io.puts.size(), 1u);
  EXPECT_EQ(io.puts[0].job.size(), 6u);
  EXPECT_EQ(get_u16le(io.puts[0].job.data() + 4), 41);

  // In the chat role the same event opens no popup.
  process_role = role_chat;
  notes.clear();
  ask(50, 4);
  EXPECT_TRUE(notes.empty());
}

// Each slot lies 77 pixels below the one before, starting at 5: slot 1 is at 82, slot 2 at 159 and
// slot 4 at 313. With the inventory open, x goes from 1024 - 255 = 769 to 1024 - 535 = 489.
TEST(AnimationPopup, PopupsStackDownTheRightEdgeAndMoveLeftOfTheInventory) {
  struct row {
    uint32_t slot;
    bool inventory;
    int32_t x, y;
  } table[] = {{0, false, 1024 - 255, 5}, {1, false, 1024 - 255, 82}, {4, false, 1024 - 255, 313}, {2, true, 1024 - 535, 159}};
  for (const row& r : table) {
    popup_place place = animation_popup_place(r.slot, 1024, r.inventory);
    EXPECT_EQ(place.x, r.x) << r.slot;
    EXPECT_EQ(place.y, r.y) << r.slot;
  }
}

TEST_F(Channel6Questions, PaidMoneyIsNumberedFromOneAndADuplicateIsKeptOnce) {
  login_state().server_identity = 0x1122334455667788ull;
  // The payments differ only in their byte at offset 4, so the third is the same transaction as
  // the first.
  auto pay = [&](uint8_t stamp) {
    std::vector<uint8_t> money = job(EVENT_TYPE_PAY_MONEY, 84);
    money[4] = stamp;
    run(treat_event_pay_money, money);
  };
  pay(1);
  pay(2);
  pay(1);  // the same transaction again
  std::vector<int64_t> sequences;
  uint8_t row[96] = {};
  ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
  // Reads the rows in rising order of their number: each row found stays in the buffer and is the
  // key for the next greater search.
  for (uint16_t mode = search_first;
       db_retrieve(inventory_tables.tables[inventory_money_transactions], row, sizeof row, mode, "seq") == 0;
       mode = search_greater)
    sequences.push_back(get_i64le(row + 8));
  ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
  EXPECT_EQ(sequences, (std::vector<int64_t>{1, 2}));
  // The duplicate adds no row, yet the money window is told of all three events.
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>(3, {40, 100})));
}

TEST_F(Channel6Questions, TheMoneyWindowOpensOnlyTheFirstTime) {
  const std::vector<uint8_t> show = job(EVENT_TYPE_SHOW_MONEY_DIALOG, 4);
  run(treat_event_show_money_dialog, show);
  run(treat_event_show_money_dialog, show);
  // Clearing the setting records does not make the window new again: the third event opens nothing
  // either.
  reset_setting_events();
  run(treat_event_show_money_dialog, show);
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{40, open_note}}));
}

// Colours are applied only when both pictures they name are cached. Otherwise the client asks for
// the missing picture and then for the colours again, and the reply to that second request can be
// applied.
TEST_F(Channel6Questions, ColoursWaitForTheirPicturesAndAskAgain) {
  cache_picture(1);
  cache_picture(2);
  std::vector<uint8_t> world = job(EVENT_TYPE_GET_TAVRIN_COLORS, 168);
  std::memset(world.data() + 4, 1, 16);
  std::memset(world.data() + 20, 2, 16);
  run(treat_event_get_tavrin_colors, world);
  EXPECT_TRUE(io.puts.empty());
  EXPECT_EQ(take_stand_in_calls(), std::vector<std::string>{"apply_sky_colours"});
  ASSERT_TRUE(current_world_colours().has_value());

  std::memset(world.data() + 20, 3, 16);  // not cached
  world[40] = 0x5A;
  run(treat_event_get_tavrin_colors, world);
  EXPECT_EQ(put_types(), (std::vector<uint32_t>{REQUEST_TYPE_LOAD_CONTAINERS, REQUEST_TYPE_GET_TAVRIN_COLORS}));
  const std::vector<uint8_t>& load = io.puts[0].job;
  // After five leading bytes comes one entry of 18: kind, level and the 16-byte signature. Only
  // the missing picture is asked for, not the cached one.
  ASSERT_EQ(load.size(), 5u + 18);
  EXPECT_EQ(load[4], 14);
  EXPECT_EQ(load[5], 1);    // kind
  EXPECT_EQ(load[6], 255);  // level
  EXPECT_EQ(load[7], 3);
  // Byte 40 of the job is byte 36 of the kept colours, because the type is left off. The earlier
  // colours stay in force while the picture is missing.
  EXPECT_NE((*current_world_colours())[36], 0x5A);  // not applied

  io.puts.clear();
  set_domain_colours_request(31);
  std::vector<uint8_t> domain = job(EVENT_TYPE_GET_DOMAIN_COLORS, 179);
  put_u32le(domain.data() + 4, 8);
  // 32 bytes fill both signatures at once, so both name picture 1, which is cached.
  std::memset(domain.data() + 8, 1, 32);
  put_u32le(domain.data() + 175, 30);  // an older request of the window
  run(treat_event_get_domain_colors, domain);
  EXPECT_FALSE(copy_domain_colours().present);
  // The same job is accepted once its request number is the window's current one, 31.
  put_u32le(domain.data() + 175, 31);
  run(treat_event_get_domain_colors, domain);
  EXPECT_TRUE(copy_domain_colours().present);
  EXPECT_EQ(notes.back(), (std::pair<int32_t, int32_t>{12, 100}));
  // The second signature starts at 8 + 16 = 24; it now names a picture that is not cached.
  std::memset(domain.data() + 24, 4, 16);
  run(treat_event_get_domain_colors, domain);
  EXPECT_EQ(put_types(), (std::vector<uint32_t>{REQUEST_TYPE_LOAD_CONTAINERS, REQUEST_TYPE_GET_DOMAIN_COLORS}));
  // The repeated request carries the domain and the window's request number, so that its reply
  // will again pass the number check.
  EXPECT_EQ(get_u32le(io.puts[1].job.data() + 4), 8u);
  EXPECT_EQ(get_u32le(io.puts[1].job.data() + 8), 31u);
}

TEST_F(Channel6Questions, AnUnknownSkinIsUploadedThenSetAndAnOutOfRangeSlotIgnored) {
  cache_picture(9);
  // The reader stands for the avatar's own skin: only slot 2 names a cached picture.
  set_skin_signature_reader([] {
    skin_signatures s{};
    s[2] = sign(9);
    return s;
  });
  struct row {
    uint32_t slot;
    std::vector<uint32_t> sent;
  } table[] = {
      {2, {REQUEST_TYPE_PUT_CONTAINER, REQUEST_TYPE_SET_SKIN}},
      {3, {}},  // nothing cached for that slot
      {6, {}},  // no such slot
  };
  // Each slot starts with an empty list of sent jobs, so a refused slot must show that nothing at
  // all was sent.
  for (const row& r : table) {
    SCOPED_TRACE(r.slot);
    io.puts.clear();
    std::vector<uint8_t> unknown = job(EVENT_TYPE_SKIN_UNKNOWN, 8);
    put_u32le(unknown.data() + 4, r.slot);
    run(treat_event_skin_unknown, unknown);
    EXPECT_EQ(put_types(), r.sent);
    if (r.sent.empty()) continue;
    EXPECT_EQ(io.puts[0].job[4], 1);
    EXPECT_EQ(get_u32le(io.puts[1].job.data() + request_set_skin::slot), 2u);
    EXPECT_EQ(io.puts[1].job[request_set_skin::signature], 9);
  }
  // The lock must be free after every path, the two that send nothing included.
  EXPECT_EQ(skin_upload_lock.load(), 0);
  // The reader is shared by the process, so it is taken out again for later tests.
  set_skin_signature_reader(nullptr);
}

// Each event is sent straight to its handler, and the values are read back from the record it
// fills. The sound record is the job without its type: 24 bytes, so byte 27 becomes byte 23.
TEST_F(Channel6Questions, ScriptSettingsReachTheirRecords) {
  std::vector<uint8_t> sound = job(EVENT_TYPE_PLAY_SOUND, 28);
  sound[4] = 0x11;
  sound[27] = 0x22;
  run(treat_event_play_sound, sound);
  auto sounds = take_sound_records();
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0][0], 0x11);
  EXPECT_EQ(sounds[0][23], 0x22);

  std::vector<uint8_t> arm = job(EVENT_TYPE_ARM_RANGE, 8);
  put_u32le(arm.data() + 4, 4500);
  run(treat_event_arm_range, arm);
  EXPECT_EQ(arm_range(), 4500u);

  // Set to false first, so that the true below can only come from the event; afterwards it is put
  // back for other tests.
  control_keys_enabled = false;
  std::vector<uint8_t> keys = job(EVENT_TYPE_ENABLE_CONTROL_KEYS, 12);
  keys[4] = 0x0F;
  run(treat_event_enable_control_keys, keys);
  EXPECT_TRUE(control_keys_enabled.load());
  control_keys_enabled = false;

  std::vector<uint8_t> focus = job(EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK, 23);
  focus[4] = 0x33;
  focus[12] = 1;
  put_u16le(focus.data() + 13, 700);
  put_u32le(focus.data() + 19, 9);
  run(treat_event_enable_camera_focus_check, focus);
  camera_focus_values values = copy_camera_focus_check();
  EXPECT_TRUE(values.enabled);
  EXPECT_EQ(values.value[0], 0x33);
  EXPECT_EQ(values.number, 700);
  EXPECT_EQ(values.second, 9u);
  // Only the enabling byte changes; the other values stay in the job, and the check must still be
  // reported as off.
  focus[12] = 0;
  run(treat_event_enable_camera_focus_check, focus);
  EXPECT_FALSE(copy_camera_focus_check().enabled);
}

}  // namespace
}  // namespace tavrin
