/*
 * Turns play and action events into messages for one media thread and copies its pictures into a
 * texture. A handler makes sure a player runs through ensure_media_player, then posts to its
 * queue; update_media uploads a picture when the surface drawing has asked for one and publishes
 * the handle. The shared state sits in client() under one lock, which nested calls take again, so
 * it has to be re-entrant. The media thread must not wait for that lock, because starting and
 * stopping wait for the thread while holding it.
 */
#include "media/media_client.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "foundation/utf16_field.h"
#include "graphics/gl/video_frames.h"
#include "media/media_url.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/utf8.h"

namespace tavrin {

namespace {

constexpr uint32_t start_poll_ms = 33;
constexpr uint32_t stop_poll_ms = 33;
constexpr uint32_t scene_check_frames = 256;

media_client_hooks hooks;
media_texture_calls texture_calls;

void stop_and_forget_player(std::unique_ptr<media_player>& player);

struct media_client_state {
  // A player still running when the process ends is stopped first.
  ~media_client_state() { stop_and_forget_player(player); }
  critical_section lock;
  // True from a successful start until stop_and_forget. While it is false no earlier player's
  // thread is still at work, which lets start_player join and replace the old record without
  // posting a quit.
  bool ready = false;
  int32_t current_object = -1;
  std::u16string current_url;
  std::unique_ptr<media_player> player;
  gpu_handle texture = 0;  // render thread
  uint32_t frame_counter = 0;
  uint32_t players_started = 0;
};

media_client_state& client() {
  static media_client_state state;
  return state;
}

// Read by the drawing of the surfaces without the media lock.
std::atomic<int32_t> current_object_seen{-1};
std::atomic<int32_t> surface_key{-1};
std::atomic<bool> texture_update_request{false};
std::atomic<gpu_handle> texture_seen{0};

bool streams_on() { return hooks.streams_on ? hooks.streams_on() : true; }
bool decoded_by_gpu() { return hooks.decoded_by_gpu ? hooks.decoded_by_gpu() : false; }
uint32_t streaming_volume() { return hooks.streaming_volume ? hooks.streaming_volume() : 100; }
uint32_t master_volume() { return hooks.master_volume ? hooks.master_volume() : 100; }
bool object_in_scene(int32_t id) { return hooks.object_in_scene ? hooks.object_in_scene(id) : true; }

gpu_handle create_texture(const rgba_image& image) {
  if (texture_calls.create) return texture_calls.create(image);
  return gfx_create_texture(image, true, true, true);
}

void update_texture(gpu_handle texture, const rgba_image& image) {
  if (texture_calls.update) return texture_calls.update(texture, image);
  gfx_update_texture(texture, image);
}

// Zeroes the caller's handle, so a second call does nothing and the next picture creates a new
// texture.
void release_texture(gpu_handle& texture) {
  if (!texture) return;
  if (texture_calls.release)
    texture_calls.release(texture);
  else
    gfx_release_texture(texture);
  texture = 0;
}

// Messages carry 64-bit integers, so a float travels as its bit pattern: 1.0f becomes 0x3F800000.
uint64_t f32_bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::string utf8_of(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    // A high and a low surrogate form one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, and the extra ++i skips the low half. A surrogate without its partner
    // becomes U+FFFD.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    append_utf8(out, code);
  }
  return out;
}

// The job's URL when a zero ends it within its 1024 units.
bool url_of_job(const uint8_t* job, std::u16string& url) {
  const uint8_t* field = job + media_play_at::url;
  for (size_t i = 0; i < media_url_units; ++i)
    if (get_u16le(field + 2 * i) == 0) {
      url = utf16_field_text(field, media_url_units);
      return true;
    }
  return false;
}

void forget_player(media_client_state& c) {
  if (c.player && c.player->thread.joinable()) c.player->thread.join();
  c.player.reset();
}

// Starts a fresh player; false when its thread could not be made or it
// reported that it could not start.
bool start_player(media_client_state& c) {
  forget_player(c);
  c.player = std::make_unique<media_player>();
  media_player& p = *c.player;
  // These plain fields are filled before the thread is made, since it may read them at once.
  p.engine_mode = decoded_by_gpu() ? 1 : 0;
  p.generation = ++c.players_started;
  try {
    p.thread = std::thread(run_media_thread, std::ref(p));
  } catch (const std::system_error&) {
    write_trace("error: ensure_media_player() : the media thread could not be made\n");
    c.player.reset();
    return false;
  }
  while (p.state == media_starting) sleep_ms(start_poll_ms);
  if (p.state == media_start_failed) {
    p.thread.join();  // the record stays, reporting state 1
    return false;
  }
  return true;
}

void stop_and_forget_player(std::unique_ptr<media_player>& player) {
  if (!player) return;
  media_stop(*player);
  player.reset();
}

void post(media_client_state& c, uint32_t id, uint64_t first, uint64_t second, std::string text = {}) {
  post_media_message(*c.player, media_message{id, first, second, std::move(text)});
}

// The record stays in c.player with its final state, so later state queries still have an object
// to read; the texture is left for the render thread's next update_media to release.
void stop_and_forget(media_client_state& c) {
  if (c.player) media_stop(*c.player);
  c.ready = false;
}

}  // namespace

void set_media_client_hooks(const media_client_hooks& h) { hooks = h; }
void set_media_texture_calls(const media_texture_calls& calls) { texture_calls = calls; }

int32_t ensure_media_player() {
  media_client_state& c = client();
  section_guard hold(c.lock);
  if (c.ready) return 0;
  if (!start_player(c)) return -1;
  // Set before apply_media_volume, which returns early while the player is not ready; this way a
  // fresh player gets the current volume ahead of its first open message.
  c.ready = true;
  apply_media_volume();
  return 0;
}

void apply_media_volume() {
  media_client_state& c = client();
  section_guard hold(c.lock);
  if (!c.ready || !c.player) return;
  // Two percentages multiply to at most 10000, so 0.0001 scales them to 0..1: 50 and 80 give 0.4.
  const float volume = float(streaming_volume()) * float(master_volume()) * 0.0001f;
  post(c, media_message_volume, f32_bits(volume), 0);
  if (volume == 0.0f && media_is_playing(*c.player) && !media_has_video(*c.player)) stop_and_forget(c);
}

void media_stop(media_player& player) {
  const int32_t state = player.state;
  // A player that failed to start or has ended is only joined, as nothing would answer a quit
  // message. One still starting is neither told to quit nor joined, so a caller waits out the
  // start first, as start_player does.
  if (state != media_starting && state != media_start_failed && state != media_thread_ended) {
    post_media_message(player, media_message{media_message_quit, 0, 0, {}});
    while (player.state != media_thread_ended) sleep_ms(stop_poll_ms);
  }
  if (state != media_starting && player.thread.joinable()) player.thread.join();
}

bool media_is_playing(const media_player& player) { return player.state == media_playing; }
bool media_is_paused(const media_player& player) { return player.state == media_paused; }
bool media_has_video(const media_player& player) { return player.has_video != 0; }

int32_t treat_event_media_play(const uint8_t* job) {
  media_client_state& c = client();
  section_guard hold(c.lock);
  if (!streams_on()) return 0;
  std::u16string url;
  if (!url_of_job(job, url)) {
    write_trace("error: treat_event_media_play() : the URL has no end within %u units\n", media_url_units);
    return 0;
  }
  const std::string address = utf8_of(url);
  if (!is_playable_media_url(address)) {
    write_trace("error: treat_event_media_play() : %s is not an http or https address\n", address);
    return 0;
  }
  const int32_t object = get_i32le(job + media_play_at::object_id);
  if (ensure_media_player() < 0) return 0;
  // Repeating the running stream changes nothing; a paused one, or the same object with another
  // URL, goes on to post an open message.
  if (media_is_playing(*c.player) && object == c.current_object && url == c.current_url) return 0;
  c.current_url = url;
  if (object != c.current_object) {
    // Moving a playing or paused stream to another object ends its thread and starts a new player;
    // in other states, such as idle or stopped, the present player is reused.
    if (media_is_playing(*c.player) || media_is_paused(*c.player)) {
      stop_and_forget(c);
      if (ensure_media_player() < 0) return 0;
    }
    c.current_object = object;
    current_object_seen = object;
    surface_key = -1;
  }
  if (c.ready) post(c, media_message_open, url.size(), 0, address);
  return 0;
}

int32_t treat_event_media_action(const uint8_t* job) {
  media_client_state& c = client();
  section_guard hold(c.lock);
  if (ensure_media_player() < 0) return 0;
  switch (get_u32le(job + media_action_at::action)) {
    case media_action_pause:
      post(c, media_message_transport, job[media_action_at::pause] ? transport_pause : transport_play, 0);
      break;
    case media_action_seek:
      post(c, media_message_seek, get_u32le(job + media_action_at::mode), get_u32le(job + media_action_at::value));
      break;
    case media_action_volume: {
      const float value = get_f32le(job + media_action_at::value) * 100.0f;
      // 0.5 gives 50, 1.7 is cut to 100, and NaN or infinity gives 0. The range is enforced before
      // the conversion because a float outside uint32_t's range has no defined result.
      const uint32_t volume = std::isfinite(value) ? uint32_t(std::fmin(std::fmax(std::trunc(value), 0.0f), 100.0f)) : 0;
      // Stored first, because apply_media_volume reads the level back through
      // hooks.streaming_volume.
      if (hooks.store_streaming_volume) hooks.store_streaming_volume(volume);
      apply_media_volume();
      break;
    }
    default:
      break;
  }
  return 0;
}

void update_media_texture(gpu_handle& texture, media_player& player) {
  const int32_t state = player.state;
  if (!media_has_video(player) || (state != media_playing && state != media_paused)) {
    release_texture(texture);
    return;
  }
  if (!grab_video_image(player, player.image_dib)) return;
  // The decoded picture's own size is compared. A new player starts at 0 by 0, so its first real
  // picture also drops a texture left from the previous player.
  if (player.image_dib.width != player.last_width || player.image_dib.height != player.last_height) {
    player.last_width = player.image_dib.width;
    player.last_height = player.image_dib.height;
    player.image_rgba = rgba_image{};
    release_texture(texture);
  }
  letterbox_to_4_3(player.image_dib, player.image_rgba);
  if (!texture)
    texture = create_texture(player.image_rgba);
  else
    update_texture(texture, player.image_rgba);
}

void update_media() {
  media_client_state& c = client();
  section_guard hold(c.lock);
  if (c.ready && c.player) {
    media_player& p = *c.player;
    // The exchange takes and clears the request in one step, so one raised during the upload is
    // kept for the next frame.
    if (texture_update_request.exchange(false)) update_media_texture(c.texture, p);
    // The counter stands first in the condition so that it advances on every frame with a ready
    // player; the scene is asked on frames 256, 512 and so on. After a stop here, the next frame
    // takes the else branch and releases the texture.
    if (++c.frame_counter % scene_check_frames == 0 && media_has_video(p) && c.current_object >= 0 &&
        (media_is_playing(p) || media_is_paused(p)) && !object_in_scene(c.current_object))
      stop_and_forget(c);
  } else {
    release_texture(c.texture);
  }
  texture_seen = c.texture;
}

// The current object, URL and surface key survive, so a later play for the same object starts a
// fresh player and keeps the key.
void stop_media_player() {
  media_client_state& c = client();
  section_guard hold(c.lock);
  stop_and_forget(c);
}

int32_t media_current_object() { return current_object_seen; }
int32_t media_surface_key() { return surface_key; }
void set_media_surface_key(int32_t key) { surface_key = key; }
void request_media_texture_update() { texture_update_request = true; }
gpu_handle media_texture() { return texture_seen; }

#ifdef TAVRIN_TEST_HOOKS
media_player* current_media_player_for_test() {
  media_client_state& c = client();
  section_guard hold(c.lock);
  return c.player.get();
}

bool media_player_ready_for_test() {
  media_client_state& c = client();
  section_guard hold(c.lock);
  return c.ready;
}

bool media_texture_update_requested_for_test() { return texture_update_request; }

// Writes the atomics only; the next update_media overwrites texture_seen with its own handle.
void set_media_surface_state_for_test(int32_t current_object, gpu_handle texture) {
  current_object_seen = current_object;
  texture_seen = texture;
  texture_update_request = false;
}
#endif

}  // namespace tavrin
