// app/client_start.h: the client's start-up sequence, up to its main window.
//
// client_main (app/entry.h), on the process's first thread, in this order:
//   crash handler; language from LC_ALL, LC_MESSAGES or LANG; the
//   executable's folder as current folder; the tavrin:// scheme registered;
//   the client flag; the float conversion check; the page cipher and frame
//   key from "tavrin.ini"; the self-update step; the trace "tavrin.tra" when
//   [settings] trace says yes; [settings] search_all_tavrins; the server URL
//   and "np" from the command line; a restored "INVENTORY.DB.NEW" taken in;
//   INVENTORY.DB opened; the preferences loaded (reset when new or when the
//   computer changed); a requested defragmentation of both databases; the
//   inventory's start steps; "client-cache.db" deleted when its disk has
//   less than 15 GiB free, then opened; the transport started; the talk key
//   bound to the voice module's update_microphone; the main window run. A
//   database held by another process shows the cache-blocked message and
//   ends the start (exit code 0); any other database failure is a program
//   error.
//
// The computer name and the free disk space are read through
// client_machine, which tests replace.
#pragma once
#include <cstdint>
#include <string>

#include "client/core/start_state.h"
#include "foundation/str_desc.h"

namespace tavrin {

constexpr str_desc client_settings_file = "tavrin.ini";
constexpr str_desc client_trace_file = "tavrin.tra";
constexpr int64_t low_disk_threshold = 16106127360;  // 15 GiB

struct client_machine {
  std::string (*computer_name)();
  // Bytes free on the disk holding the path, negative when unknown.
  int64_t (*free_disk_bytes)(const std::string& path);
};
// The system's (in test builds the variable TAVRIN_TEST_FREE_DISK_BYTES,
// when set, stands for the free space).
const client_machine& system_client_machine();
void set_client_machine(const client_machine& machine);

// Sets language_index from the first non-empty of LC_ALL, LC_MESSAGES, LANG.
void choose_language();

// Step of the command line: argument 1 as the server URL when it is a URL
// of at most 260 bytes (a longer one is ignored, never cut), argument 2
// equal to "np" (case counts) as keep-window-placement.
void read_client_arguments(uint32_t count, const str_desc* arguments, client_start_state& state);

// The computer name as the preferences keep it: at most 32 bytes.
std::string computer_name_for_preferences(str_desc name);

}  // namespace tavrin
