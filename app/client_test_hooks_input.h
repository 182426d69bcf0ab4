// app/client_test_hooks_input.h: the TAVRIN_TEST_INPUT and
// TAVRIN_TEST_DUMP_WINDOW hooks (test builds only; see client_test_hooks.h).
//
// The script (client_test_hooks_script.h) runs on a thread of its own from
// the main window's start event: it waits on the trace file, the stored chat
// lines and the dialog registry, and feeds input records to the null host.
// What needs the window thread (a control's place, a dialog's pixels) runs
// there through a command posted to the main window. When the script ends,
// the dialog named by TAVRIN_TEST_DUMP_WINDOW ("<id> <png path>") is written
// as a PNG and the trace says "info: test script ended". Each step done is
// traced ("info: test script line <n> done"); a script that cannot go on
// says "warning: test script stopped" with the reason.
#pragma once
#include <string>

#include "client/core/window_event.h"

namespace tavrin {

class window_host;

// Reads both variables once; the script runs only on the null host.
void prepare_test_input(window_host& host);
// `inner` itself when no script was given, else a handler that runs the
// script beside it.
main_event_handler test_input_handler(main_event_handler inner);
// Stops the script's thread (after the main window's loop ended).
void end_test_input();

// The stored chat lines as the chat dump spells them (kept by
// client_test_hooks.cpp).
std::string test_chat_text();

}  // namespace tavrin
