// Handlers whose subsystems are not in the server yet. Each accepts its job
// and does nothing; its row in the dispatch table already holds the size
// rule and the argument shape, so a subsystem that takes over a handler
// removes it from this file and defines it in its own.
#include "server/core/dispatch_handlers.h"

namespace tavrin {


// The world.
int32_t treat_request_my_avatar_move(uint8_t, uint32_t, const uint8_t*) { return 0; }
// The after_type form has the same C++ signature as sized, but other values: the count is the size
// less 4 and the pointer is past the type code. A 4-byte job, the least allowed, arrives with a
// count of 0 and no bytes to read. The result is ignored for this type.
int32_t treat_request_avatar_move_ack(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
// The sized form passes the whole size, type code included, and a pointer to the start of the job.
// The row admits 8 to 278 bytes, so only the first 8 can be read without looking at the size.
int32_t treat_request_my_vehicle_move(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
// The row drops a job of any size but 10 without disconnecting the sender, and ignores the result,
// so the return value has no effect here.
int32_t treat_request_vehicle_moved_ack(uint8_t, uint32_t, const uint8_t*) { return 0; }
// The session is disconnected after this call by the row's special treatment, whatever is
// returned; the handler does not have to do it.
int32_t treat_request_client_disconnects_now(uint8_t, uint32_t, const uint8_t*) { return 0; }
// The row admits logged-in sessions only, so the session number belongs to a logged-in peer by the
// time a handler is called.
int32_t treat_request_push_avatar(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_push_vehicle(uint8_t, uint32_t, const uint8_t*) { return 0; }
// The row makes no peer check, so the job can come from a connection that has not logged in.
// Whatever identity the work needs has to be checked in the handler itself.
int32_t treat_request_get_avatar_basic_info(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_user_basic_info(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_members(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_areas(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_nearby_members(uint8_t, uint32_t, const uint8_t*) { return 0; }
// The row sets only an upper bound, 166 bytes. The size argument is therefore needed before
// reading any field after the type code, because a short job passes the rule too.
int32_t treat_request_search_domains(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
// The row admits 4 to 1548 bytes, so a job of nothing but its type code gets here, with size 4.
int32_t treat_request_get_domains_short_info(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_domain_information(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_extern_action(uint8_t, uint32_t, const uint8_t*) { return 0; }
// The size rule is any: neither a minimum nor a maximum has been checked, and the size argument is
// the only bound on what can be read.
int32_t treat_request_put_photo4(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_put_profile_info(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_display_profile(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_set_ban_and_nb_areas_allowed(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_photo(uint8_t, uint32_t, const uint8_t*) { return 0; }
// A reply arrives through the same table as a request. Here neither the size nor the peer is
// checked by the row, so both are left to the handler.
int32_t treat_reply_get_photo(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_sendme_photo(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_my_roles(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_set_teleport_position(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_blockings(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_start_stop_webcam(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_view_webcam(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_client_activity(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_free_area_list(uint8_t, uint32_t, const uint8_t*) { return 0; }
// Open to any peer, unlike the several-area form that follows, which needs a logged-in session.
// The size is fixed at 14 bytes, so no size argument is passed.
int32_t treat_request_enter_area(uint8_t, uint32_t, const uint8_t*) { return 0; }
// At least 8 bytes are present, with no upper bound in the row. The length of the variable part
// follows from the size argument: a 20-byte job carries 12 bytes after the first 8.
int32_t treat_request_enter_multiple_areas(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_area_short_info_changed(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_area_all_object_attributes(uint8_t, uint32_t, const uint8_t*) { return 0; }
// In the kind_byte form the third argument is the job's byte at offset 4, the count is the size
// less 5 and the pointer starts at offset 5. A 9-byte job gives a count of 4; a 5-byte job, the
// least allowed, gives 0. Offsets in the protocol's layout are thus 5 higher than offsets from
// this pointer.
int32_t treat_request_load_containers(uint8_t, uint32_t, uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_wait_then_load_container(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_create_object(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_open_object(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_delete_object(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_move_object(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_set_object_name(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_set_object_attributes(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_lock_mesh(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_unlock_mesh(uint8_t, uint32_t, const uint8_t*) { return 0; }
// The only handler here with the value_and_kind form: the 32-bit value at offset 4, the byte at
// offset 8, then the size less 9 and the bytes from offset 9. A 25-byte job leaves a count of 16;
// a 9-byte job leaves 0.
int32_t treat_request_test_containers_exist(uint8_t, uint32_t, uint32_t, uint8_t, uint32_t, const uint8_t*) { return 0; }
// Same form as treat_request_load_containers: the count leaves out the type code and the byte
// after it, so it is not the size of the job.
int32_t treat_request_put_container(uint8_t, uint32_t, uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_set_object_mesh(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_update_object_mesh_position(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_update_object_mesh_option(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_object_container_and_items(uint8_t, uint32_t, const uint8_t*) { return 0; }
// No size is checked by the row, though the sender is a logged-in session; the size argument
// bounds the reading.
int32_t treat_request_rezz_object_from_container(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_load_object_items(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_add_object_item(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_update_object_item(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_delete_object_item(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_script_lock(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_listing(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_vehicle_avatar_collision(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_vehicle_vehicle_collision(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_vehicle_object_collision(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_set_skin(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_set_shape(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_set_animation_override(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_set_personal_animation(uint8_t, uint32_t, const uint8_t*) { return 0; }
// Unlike its neighbours this row asks for no logged-in session, so the handler decides from whom
// it takes the job.
int32_t treat_request_authorization_personal_animation_granted(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_abandon_area(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_reassign_area(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_attach_object(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_stop_all_animations_after_teleport(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_data_from_inventory(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_user_pays(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_event_drop_image(uint8_t, uint32_t, const uint8_t*) { return 0; }
// The row is marked events_pending: channel 6 runs its queued script events next, so events queued
// by this handler do not wait for a later tick. Size and peer are both unchecked by the row.
int32_t treat_request_intertavrin_message(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
// The session_only form: no channel, size or bytes are passed. The row accepts any size because
// the content cannot reach the handler, and accepts any peer.
int32_t treat_request_all_clothes_sent(uint32_t) { return 0; }
int32_t treat_request_get_tavrin_colors(uint8_t, uint32_t, const uint8_t*) { return 0; }
// Open to any peer, while the domain colors below need a logged-in session. The exact size of 168
// bytes counts the 4-byte type code, which leaves 164 bytes of content.
int32_t treat_request_put_tavrin_colors(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_domain_colors(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_put_domain_colors(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_change_settings(uint8_t, uint32_t, const uint8_t*) { return 0; }
// Takes its arguments in the same kind_byte form as treat_request_load_containers, so the two can
// share their parsing.
int32_t treat_request_load_containers_slow(uint8_t, uint32_t, uint8_t, uint32_t, const uint8_t*) { return 0; }

// Voice.
int32_t treat_request_voice_data(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }

// Domain, area and membership requests.
int32_t treat_request_get_area_info(uint8_t, uint32_t, const uint8_t*) { return 0; }
// The domain, area and membership rows all have an exact size and need a logged-in session, so
// their handlers take the job bytes alone and can read up to the row's size, here 12 bytes.
int32_t treat_request_get_my_domains(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_rent_area(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_domain_info(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_put_domain_info(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_change_member_rank(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_add_member(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_delete_member(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_pay_rent(uint8_t, uint32_t, const uint8_t*) { return 0; }

// Blocking, photo, voice and script event requests.
int32_t treat_request_cheatout(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_cancel_blocking(uint8_t, uint32_t, const uint8_t*) { return 0; }
// Size rule any: the size argument has to be compared with the fields expected before they are
// read.
int32_t treat_request_put_photo2(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
// This row and the broadcaster volume below admit any peer, so neither handler can take a login
// for granted.
int32_t treat_request_voice_volume(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_set_voice_broadcaster_volume(uint8_t, uint32_t, const uint8_t*) { return 0; }
// From here to treat_request_camera_focus the rows are marked tick_due: the channel-6 tick becomes
// due at once after the job. The mark belongs to the row and not to the handler, so it holds even
// while the handler does nothing.
int32_t treat_request_event_touch(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_event_click_avatar(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_event_collision(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_menu_selected(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_control_keys(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_camera_focus(uint8_t, uint32_t, const uint8_t*) { return 0; }

// The chat relay.
int32_t treat_request_send_public_chat_line(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }

// Crash reports.
int32_t treat_event_get_crash_report(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }

// The log fetch.
int32_t treat_request_get_lod_challenge(uint8_t, uint32_t, const uint8_t*) { return 0; }
// Open to any peer, like the challenge request before it; the row guarantees only the 16 bytes.
int32_t treat_request_get_lods(uint8_t, uint32_t, const uint8_t*) { return 0; }

// The script machine.
int32_t treat_request_shot(uint8_t, uint32_t, const uint8_t*) { return 0; }

// Executable distribution.
int32_t treat_request_get_client_executable(uint8_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_client_executable2(uint8_t, uint32_t, const uint8_t*) { return 0; }
// Neither size nor peer is checked by the row, whereas the two requests before it have an exact
// size of 8. The handler has to establish both for itself.
int32_t treat_request_put_client_executable(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }

// Server address lists.
int32_t treat_request_url_list(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }

// The webcam relay.
int32_t treat_request_ask_relay_image(uint8_t, uint32_t, const uint8_t*) { return 0; }
// Any peer and any size are admitted, while the request before it needs a logged-in session and
// exactly 10 bytes.
int32_t treat_reply_relay_image(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }

// Remote backup.
int32_t treat_request_get_server_backup(uint8_t, uint32_t, const uint8_t*) { return 0; }

// Money history.
int32_t treat_request_money_trim1(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
// The sender is a logged-in session, but the size is unchecked, as for the trim request; only the
// acknowledgement after it has an exact size, 12 bytes.
int32_t treat_request_money_trans2(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_money_trans_ack1(uint8_t, uint32_t, const uint8_t*) { return 0; }

// Domain export.
int32_t treat_request_obtain_export_domain_list(uint8_t, uint32_t, const uint8_t*) { return 0; }
// The row admits this event only from the connection that this server opened to poll another
// server. A client that sends it does not reach the handler. The size is still unchecked.
int32_t treat_event_obtain_export_domain_list(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }

// Website pages.
int32_t treat_request_get_website_page_info(uint8_t, uint32_t, const uint8_t*) { return 0; }
// The row checks neither size nor peer, so the size argument must be consulted before any field is
// read.
int32_t treat_request_put_website_page(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }
int32_t treat_request_get_website_update(uint8_t, uint32_t, const uint8_t*) { return 0; }
// Peer server: it is taken only from the connection this server opened for polling, whereas the
// matching request above may come from anyone.
int32_t treat_event_get_website_update(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }

// The ban list.
int32_t treat_request_send_ban_list(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }

// Home servers.
int32_t treat_request_ask_changed_home_servers(uint8_t, uint32_t, const uint8_t*) { return 0; }
// The answer to a poll, admitted only from the polled server's connection. Its size is unchecked,
// so the list it carries has to be bounded by the size argument.
int32_t treat_reply_changed_home_servers(uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; }

// The script activity report.
int32_t treat_request_get_lag_info(uint8_t, uint32_t, const uint8_t*) { return 0; }

}  // namespace tavrin
