// app/client_test_hooks_script.h: the input script of the TAVRIN_TEST_INPUT
// hook (test builds only): one command a line, run in order.
//
//   wait <text>             until the trace holds the text after the place
//                           where the previous wait found its own
//   wait_chat <text>        until the stored chat lines (chat/chat_dump.h's
//                           spelling) hold the text
//   wait_dialog <id>        until the dialog is open
//   wait_file <path>        until the file exists
//   wait_person <name>      until the people list holds the person (a name
//                           that starts with the text) and not as gone
//   wait_gone <name>        until the people list holds the person as gone
//   type <text>             the text typed (UTF-8, to the focused window)
//   key <name>              the key pressed and released: Enter, Escape,
//                           Tab, Backspace, Delete, Space, Up, Down, Left,
//                           Right, Home, End, PageUp, PageDown, F1 .. F12
//   click <dialog> <control>  a left click in the middle of the control
//   pick <label>            until an open level of the popup menu holds an
//                           enabled entry with that label (as the menu
//                           shows it: "Colour >" for a script menu's
//                           sub-menu); then the pointer moves over it and
//                           clicks it, as a user would (an entry with a
//                           sub-menu opens it)
//   dump <dialog> <path>    the dialog's pixels written as a PNG now
//   wait settled            until the 3D view has settled (every area in
//                           the view range entered, nothing left on
//                           the domain and object queues, the avatar's
//                           area complete, no resource
//                           waiting for its container or a finer texture
//                           level, no cloud worker or
//                           fade and no sky transition running, the land
//                           textures loaded), then
//                           three more frames
//   dump_frame [<path>]     the 3D view's colour before the dialogs are
//                           composited, written as a PNG to the path
//                           (TAVRIN_TEST_DUMP_FRAME when none is given)
//   gpu_report              the trace line "info: gpu holds <n> scene
//                           resources, <pixels> texture pixels and
//                           <vertices> mesh vertices" (the scene's resource
//                           count at the last frame, the statistics
//                           window's counts)
//   click_at <x> <y>        a left click at the pixel of the client area
//   hold <key> <ms>         the key held down for that many milliseconds
//   close                   the window closed, as by its close button
//   own_place               the trace line "info: own place <x> <y> <z>
//                           area <area x> <area z>": the own avatar's
//                           place (millimetres in its area, y up, rounded)
//
// Blank lines and lines starting with '#' are skipped. A line ending in CR
// loses it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

enum class script_action : uint8_t {
  wait_trace,
  wait_chat,
  wait_dialog,
  wait_file,
  wait_person,
  wait_gone,
  type,
  key,
  click,
  pick,
  dump,
  wait_settled,
  dump_frame,
  click_at,
  hold,
  close,
  gpu_report,
  own_place,
};

struct script_step {
  script_action action = script_action::wait_trace;
  std::string text;          // the waits' texts, type, pick, wait_file and dump paths
  uint8_t virtual_key = 0;   // key
  int32_t dialog_id = 0;     // wait_dialog, click, dump
  int32_t control_id = 0;    // click
  int32_t x = 0, y = 0;      // click_at; hold: y the milliseconds
  int32_t line = 0;          // its line in the script, from 1
};

struct parsed_script {
  std::vector<script_step> steps;
  std::string error;  // empty when every line was understood
};

// The steps of the script; at the first line not understood, the steps
// before it and an error naming the line.
parsed_script parse_test_script(std::string_view text);

// The client's virtual key of a key name; 0 for a name not known.
uint8_t virtual_key_of_name(std::string_view name);

}  // namespace tavrin
