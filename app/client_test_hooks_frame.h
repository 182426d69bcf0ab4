// app/client_test_hooks_frame.h: the 3D view's test-only hooks (test builds
// only; see client_test_hooks.h): the sky's fixed UTC time, the off-screen
// view of the null host, the settled view and the frame dump.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

// The time of TAVRIN_TEST_UTC in 100 ns units since 1601; 0 when unset (and
// in release builds). Read once.
uint64_t test_utc_filetime();
// "YYYY-MM-DDTHH:MM:SS" (UTC) in 100 ns units since 1601; 0 for anything else.
uint64_t parse_test_utc(std::string_view text);

// True when TAVRIN_TEST_DUMP_FRAME is set: the null host then draws the 3D
// view off-screen.
bool test_view_off_screen();

// Render thread, once a frame after the update: notes whether the view has
// settled; the fourth settled frame in a row traces "info: view settled".
void note_test_frame();
// Frames in a row that found the view settled (any thread).
uint32_t test_settled_frames();
// The scene's meshes, textures and other resources held at the last frame
// (any thread).
uint32_t test_scene_resources();

// Script thread: the next frame's colour before the dialogs, written as a
// PNG to `path` (TAVRIN_TEST_DUMP_FRAME when empty); an empty text when
// done, else why not.
std::string dump_test_frame(const std::string& path);

}  // namespace tavrin
