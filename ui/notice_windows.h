// ui/notice_windows.h: the windows that tell the user things on their own:
// the six-page tutorial (dialog 29) and the notice of rented lands that
// expire soon (dialog 47).
//
// Tutorial pages 0..5 each show up to four lines; page 6 means finished.
// The page is saved in the preferences; closing the tutorial at any page
// ends it for good, only F2 (restart_tutorial) brings it back at page 0.
// The client core passes pages (advance_tutorial_page) when their
// conditions hold.
//
// Threads: the openers from the window thread or any thread holding no lock
// the window thread takes; the handlers on the window thread.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "gui/dialog_record.h"

namespace tavrin {

constexpr int32_t tutorial_finished = 6;

extern std::atomic<int32_t> tutorial_page;

// The four lines of a page in the interface language (pages beyond 5: empty).
std::array<std::u16string_view, 4> tutorial_lines(int32_t page);

// On entering the world, once per process: page 6 when the profile counter
// is 20 or more, else the saved page; the tutorial opens below page 6.
void open_tutorial_at_start();
// Key F2: page 0, then notify the open tutorial or open it.
void restart_tutorial();
// The client core's check passed pages up to `page`: saved, then the
// tutorial closes at page 6 or shows the page.
void advance_tutorial_page(int32_t page);
void tutorial_handler(dialog_event* event);

// Main-window command 210 in the full client.
void show_expiring_lands_notice();
void expiring_lands_handler(dialog_event* event);

// The notices' per-process state back to the start (tests).
void reset_notice_windows();

}  // namespace tavrin
