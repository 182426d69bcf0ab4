/*
 * Turns server jobs into client state. The handlers read fixed offsets of a job and pass the
 * result on in several ways: as a record copied under its own mutex and announced to a dialog, as
 * an entry in the animation queue, as a client event, or as a change of the own situation under
 * own_move_lock. Readers receive copies, so they need none of the mutexes here. The domain list
 * depends on order: set_domain_window_request has to name the waited domain before the answer
 * arrives, because an answer for another domain is dropped.
 */
#include "client/core/channel2_events.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "client/core/client_events.h"
#include "client/core/camera_inputs.h"
#include "client/core/client_stand_ins.h"
#include "client/core/request_senders.h"
#include "client/core/my_domains.h"
#include "client/core/own_moves.h"
#include "client/core/own_position.h"
#include "client/core/own_situation.h"
#include "client/core/preferences.h"
#include "client/core/server_connection.h"
#include "client/core/window_hooks.h"
#include "foundation/bytes.h"
#include "geometry/math3d.h"
#include "geometry/packed_angles.h"
#include "gui/dialogs.h"
#include "protocol/jobs_avatars.h"
#include "transport/job_types.h"

namespace tavrin {

// Lets a reader see that requests are queued without taking the mutex. The writes here happen
// under animation_mutex, so flag and queue agree whenever that lock is free.
std::atomic<bool> animation_requests_waiting{false};

namespace {

constexpr double radians_per_degree = 0.017453292519943295;
constexpr int32_t land_window_value = 100, my_domains_value = 100, domain_list_value = 800;

std::mutex area_info_mutex;
std::array<uint8_t, area_info_size> area_info{};  // guarded by area_info_mutex
std::mutex my_domains_mutex;
std::array<uint8_t, my_domains_size> my_domains{};  // guarded by my_domains_mutex
std::mutex domain_window_mutex;
domain_window_list domain_list;  // guarded by domain_window_mutex
std::mutex animation_mutex;
std::vector<animation_request> animation_queue;  // guarded by animation_mutex

// With a null signature the request keeps its default one; stopping all animations uses this
// together with mode 2.
void push_animation_request(uint16_t session, const uint8_t* signature, uint8_t mode) {
  animation_request request;
  request.session = session;
  if (signature) std::memcpy(request.signature.data(), signature, 16);
  request.mode = mode;
  std::lock_guard<std::mutex> hold(animation_mutex);
  animation_queue.push_back(request);
  animation_requests_waiting = true;
}

// A client event {kind, session at 4, then the listed pieces of the job}.
struct piece {
  uint32_t offset, size;
};
// The pieces are joined in the order given without padding, so a reader must use packed offsets:
// {6, 4}, {10, 128} gives 132 bytes with the second piece at 4.
void push_event_of(int32_t kind, const uint8_t* job, std::initializer_list<piece> pieces) {
  client_event event;
  event.kind = kind;
  event.session = get_u16le(job + 4);
  for (const piece& p : pieces) event.data.insert(event.data.end(), job + p.offset, job + p.offset + p.size);
  push_client_event(std::move(event));
}

void copy_domain_list(const uint8_t* job) {
  std::lock_guard<std::mutex> hold(domain_window_mutex);
  // An answer to an earlier request, overtaken by a newer one, must not replace the list the
  // window is waiting for.
  if (get_u32le(job + 8) != domain_list.waited_domain) return;
  // The limit applies to the entries looked at, before the own domain is left out, so fewer than
  // the limit may be kept.
  uint32_t offered = std::min(get_u32le(job + 12), domain_list_limit);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < offered; ++i) {
    const uint8_t* entry = job + 16 + i * domain_entry_size;
    // The own domain takes up no slot: if it is third of five, entries 0, 1, 3 and 4 land in slots
    // 0 to 3 and the count becomes 4.
    if (get_u32le(entry) == domain_list.own_domain) continue;
    std::memcpy(domain_list.entries.data() + kept * domain_entry_size, entry, domain_entry_size);
    ++kept;
  }
  domain_list.count = kept;
  notify_dialog(domain_window, domain_list_value);
}

// Truncates toward zero and saturates: 1.2345 m gives 1234, 40 m gives 32767 instead of wrapping.
// NaN and infinity become 0, since converting NaN to an integer is undefined.
int16_t millimetres_of(float metres) {
  double mm = std::trunc(double(metres) * 1000.0);
  if (!std::isfinite(mm)) return 0;
  return int16_t(std::clamp(mm, -32768.0, 32767.0));
}

}  // namespace

std::array<uint8_t, area_info_size> copy_area_info() {
  std::lock_guard<std::mutex> hold(area_info_mutex);
  return area_info;
}

std::array<uint8_t, my_domains_size> copy_my_domains() {
  std::lock_guard<std::mutex> hold(my_domains_mutex);
  return my_domains;
}

domain_window_list copy_domain_window_list() {
  std::lock_guard<std::mutex> hold(domain_window_mutex);
  return domain_list;
}

void set_domain_window_request(uint32_t own_domain, uint32_t waited_domain, uint32_t second_value) {
  std::lock_guard<std::mutex> hold(domain_window_mutex);
  domain_list.own_domain = own_domain;
  domain_list.waited_domain = waited_domain;
  domain_list.second_value = second_value;
}

// The swap empties the queue under the lock, so the caller can work through the requests without
// holding it.
std::vector<animation_request> take_animation_requests() {
  std::lock_guard<std::mutex> hold(animation_mutex);
  std::vector<animation_request> taken;
  taken.swap(animation_queue);
  animation_requests_waiting = false;
  return taken;
}

std::u16string rent_message_title(uint32_t language) {
  static const char16_t* const titles[3] = {u"Louer un terrain", u"Rent Land", u"Land mieten"};
  // Languages 0, 1 and 2 are French, English and German; a higher value falls back to English. The
  // message texts use the same order.
  return titles[language < 3 ? language : 1];
}

std::u16string rent_message_text(uint32_t result, uint32_t language) {
  static const char16_t* const texts[3][3] = {
      {u"vous n'êtes pas propriétaire", u"your are not land owner", u"Sie sind nicht Landbesitzer"},
      {u"terrain ne peut être loué", u"land is not rentable", u"land ist nicht mietbar"},
      {u"trop de parcelles", u"too many areas", u"zuviele Grundstücke"}};
  // Results count from 1 and the table from 0, so 0 has to be refused before the subtraction.
  if (result < 1 || result > 3) return u"error";
  return texts[result - 1][language < 3 ? language : 1];
}

// The parameters are named after the job offsets of the angles, in degrees. They enter
// quat_from_angles in the order 30, 22, 26; swapping them would turn the seat the wrong way.
std::array<uint8_t, 8> seat_orientation_of(float a22, float a26, float a30) {
  quat q;
  quat_from_angles(double(a30) * radians_per_degree, double(a22) * radians_per_degree,
                   double(a26) * radians_per_degree, q);
  std::array<uint8_t, 8> out{};
  angles_from_direction(q, out.data());
  return out;
}

void send_get_domain_info() {
  uint8_t job[12] = {};
  put_u32le(job, REQUEST_TYPE_GET_DOMAIN_INFO);
  {
    // The lock covers only the copying of the two values; the job is sent after it is released.
    std::lock_guard<std::mutex> hold(domain_window_mutex);
    put_u32le(job + 4, domain_list.own_domain);
    put_u32le(job + 8, domain_list.second_value);
  }
  put_server_job(2, job, sizeof job);
}

int32_t treat_event_get_area_info(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  {
    // The record is replaced before a window is told or opened, so a window that then calls
    // copy_area_info finds the new data.
    std::lock_guard<std::mutex> hold(area_info_mutex);
    std::memcpy(area_info.data(), job, area_info_size);
  }
  if (get_dialog_window(land_information_window))
    notify_dialog(land_information_window, land_window_value);
  else
    open_land_information_window();
  return 0;
}

int32_t treat_event_get_my_domains(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  // One job type serves two windows: mode 1 stores the job for the my-domains window, mode 2
  // filters it into the domain window's list, and other modes change nothing.
  uint32_t mode = get_u32le(job + 4);
  if (mode == 1) {
    {
      std::lock_guard<std::mutex> hold(my_domains_mutex);
      std::memcpy(my_domains.data(), job, my_domains_size);
    }
    notify_dialog(my_domains_window, my_domains_value);
  } else if (mode == 2) {
    copy_domain_list(job);
  }
  return 0;
}

int32_t treat_event_rent_area(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  uint32_t result = get_u32le(job + 4);
  // A nonzero result is a refusal: it only shows its message, and the rent reminder stays as it
  // was.
  if (result != 0) {
    show_rent_message(result);
    return 0;
  }
  land_changed();
  set_preference_u32(preference::rent_reminder_day, 0);
  save_preferences();
  return 0;
}

int32_t treat_event_start_stop_animation(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  // The mode byte at 22 directly follows the 16-byte signature at 6.
  push_animation_request(get_u16le(job + 4), job + 6, job[22]);
  return 0;
}

int32_t treat_event_start_stop_attachment_animation(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  push_event_of(client_event_attachment_animation, job, {{6, 4}, {10, 128}});
  return 0;
}

int32_t treat_event_stop_all_animations(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  push_animation_request(get_u16le(job + 4), nullptr, 2);
  return 0;
}

int32_t treat_event_sit(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  float angles[3] = {get_f32le(job + 22), get_f32le(job + 26), get_f32le(job + 30)};
  // One non-finite angle discards the whole job before the situation is touched, so no
  // half-applied seat remains.
  for (float a : angles)
    if (!std::isfinite(a)) return 0;
  std::array<uint8_t, 8> orientation = seat_orientation_of(angles[0], angles[1], angles[2]);
  std::lock_guard<std::mutex> hold(own_move_lock());
  own_situation_record& s = own_situation();
  // Each handler that alters the situation takes a new change value under the same lock as the
  // fields, so a reader holding the lock sees both together.
  s.change = next_situation_change();
  s.seated = true;
  s.vehicle_control = false;
  s.seat_object_id = get_u32le(job + 4);
  // The mesh number arrives counted from 1 and is stored counted from 0: 1 becomes 0, and 0 wraps
  // to 255.
  s.seat_mesh_index = uint8_t(get_u16le(job + 8) - 1);
  for (int i = 0; i < 3; ++i) s.seat_position[i] = millimetres_of(get_f32le(job + 10 + 4 * i));
  s.seat_orientation = orientation;
  s.camera_stability = 0;
  return 0;
}

int32_t treat_event_control_vehicle(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  std::lock_guard<std::mutex> hold(own_move_lock());
  own_situation_record& s = own_situation();
  s.change = next_situation_change();
  // Control needs a seat: a job that arrives before sitting or after standing up still stores its
  // data but leaves control off and the countdown alone. Sitting also clears control, so the
  // control job has to come after the sit job.
  s.vehicle_control = job[4] != 0 && s.seated;
  std::memcpy(s.vehicle_control_data.data(), job + 4, vehicle_control_size);
  if (s.vehicle_control) s.vehicle_control_countdown = vehicle_control_countdown_start;
  return 0;
}

int32_t treat_event_set_camera_stability(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  std::lock_guard<std::mutex> hold(own_move_lock());
  own_situation_record& s = own_situation();
  s.change = next_situation_change();
  s.camera_stability = get_u32le(job + 4);
  return 0;
}

int32_t treat_event_unsit(uint8_t, uint32_t, const uint8_t*, uint32_t) {
  // Copied before seated is cleared, so it is the place the avatar had while still sitting.
  own_position_record stand_up = copy_own_position().current;
  set_camera_mode(2);
  {
    std::lock_guard<std::mutex> hold(own_move_lock());
    own_situation_record& s = own_situation();
    s.stand_up_position = stand_up;
    s.change = next_situation_change();
    s.seated = false;
    s.vehicle_control = false;
    s.camera_stability = 0;
  }
  stop_sending_control_keys();
  return 0;
}

int32_t treat_event_new_skin(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  push_event_of(client_event_new_skin, job, {{6, 4}, {10, 16}});
  return 0;
}

int32_t treat_event_new_shape(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  push_event_of(client_event_new_shape, job, {{6, 16}});
  return 0;
}

int32_t treat_event_new_animation_override(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  push_event_of(client_event_new_animation_override, job, {{6, 4}, {10, 16}});
  return 0;
}

int32_t treat_event_new_attachment(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  put_client_event_12(get_u16le(job + 4), get_u32le(job + 6), job + 10);
  return 0;
}

int32_t treat_event_attachment_change(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  // The six pieces are adjacent, so the event carries job bytes 6 to 92 unbroken, 87 bytes in all.
  push_event_of(client_event_attachment_change, job, {{6, 4}, {10, 4}, {14, 15}, {29, 32}, {61, 16}, {77, 16}});
  return 0;
}

int32_t treat_event_blockings(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  // The count may be read only once the head is known to be there.
  if (size < event_blockings::head_size) return -1;
  uint32_t count = get_u32le(job + event_blockings::count);
  // The count is limited before it is multiplied, so a huge value cannot wrap round to a matching
  // size. The size must fit exactly; a head with count 0 is valid and replaces the list with an
  // empty one.
  if (count > blockings_per_job || size != event_blockings::head_size + count * blockings_entry::size)
    return -1;
  my_domain_list list;
  list.count = count;
  list.entries.assign(job + event_blockings::head_size, job + size);
  set_my_domains(std::move(list));
  return 0;
}

int32_t treat_event_webcam_available(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  push_event_of(client_event_webcam_available, job, {{6, 1}});
  // The second event carries only the session, so the people list is told separately from the
  // webcam flag.
  client_event people;
  people.kind = client_event_people_list;
  people.session = get_u16le(job + 4);
  push_client_event(std::move(people));
  return 0;
}

int32_t treat_event_display_menu(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  // The job is handed on unread; with no hook set it is dropped and still answered with 0.
  if (client_windows().store_script_menu) client_windows().store_script_menu(job, size);
  return 0;
}

// The locks are taken one after another, never nested. Resetting the domain list also forgets the
// waited domain.
void reset_channel2_records() {
  {
    std::lock_guard<std::mutex> hold(area_info_mutex);
    area_info.fill(0);
  }
  {
    std::lock_guard<std::mutex> hold(my_domains_mutex);
    my_domains.fill(0);
  }
  {
    std::lock_guard<std::mutex> hold(domain_window_mutex);
    domain_list = domain_window_list{};
  }
  // Called for its effect alone: the returned requests are discarded and the waiting flag goes
  // back to false.
  take_animation_requests();
}

}  // namespace tavrin
