// app/client_test_hooks.h: the client's test-only hooks. They exist only in
// test builds (TAVRIN_TEST_HOOKS); a release build binds nothing. Each
// environment variable is read once, at start.
//
//   TAVRIN_TEST_LOCAL_TIME       "HH:MM": the hour and minute the chat's
//                                time stamps show
//   TAVRIN_TEST_CHAT_DUMP        a file: the stored chat lines, formatted
//                                (chat/chat_dump.h), written anew as UTF-8
//                                whenever they change
//   TAVRIN_TEST_INPUT            a file: the input script of the null host
//                                (client_test_hooks_script.h), run from the
//                                main window's start (client_test_hooks_input.h)
//   TAVRIN_TEST_DUMP_WINDOW      "<dialog id> <png path>": the dialog's
//                                pixels, written when the script ends
//   TAVRIN_TEST_FREE_DISK_BYTES  the free disk space the start-up sees
//                                (client_start.cpp)
//   TAVRIN_TEST_CLOSE_AT_START   the main window reports its opening and
//                                closes (client_start.cpp)
//   TAVRIN_TEST_UTC              "YYYY-MM-DDTHH:MM:SS": the UTC time, held
//                                still, that the sky and the clouds see
//                                through their clocks (client_test_hooks_frame.h)
//   TAVRIN_TEST_DUMP_FRAME       a PNG path: the null host draws the 3D view
//                                off-screen, and the script's dump_frame
//                                writes its colour there, taken before the
//                                dialogs are composited
//
// The script's "wait settled" waits for the 3D view to settle, and every
// touch sent is traced as "info: touch <object id> part <part>"
// (scene/view/mouse_picking.cpp).
#pragma once
#include <string_view>

namespace tavrin {

// Reads TAVRIN_TEST_LOCAL_TIME and TAVRIN_TEST_CHAT_DUMP and binds them.
void bind_client_test_hooks();

#ifdef TAVRIN_TEST_HOOKS
// "HH:MM" with 0..23 and 0..59; false for anything else.
bool parse_test_local_time(std::string_view text, int32_t& hour, int32_t& minute);
#endif

}  // namespace tavrin
