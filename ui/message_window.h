// ui/message_window.h: the generic message window (dialog 19) and the
// message for an object request that the server refused.
//
// show_message_window copies the title and the text (at most 120 UTF-16
// characters each, the rest cut) into the window's buffers under the
// window's lock, then opens the window or, when it is open, notifies it with
// 100 so that it shows the new texts. The handler reads the buffers on the
// window thread under the same lock.
//
// Threads: show_message_window and show_object_request_refusal from any
// thread holding no lock that the window thread takes; the handler on the
// window thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "gui/dialog_record.h"

namespace tavrin {

constexpr size_t message_window_text_size = 120;

void show_message_window(std::u16string_view title, std::u16string_view text);
void message_window_handler(dialog_event* event);

// The copies the window shows (tests).
std::u16string message_window_title();
std::u16string message_window_text();

// The refusal text of a reply whose third unsigned 32-bit is the refusal
// code 1..8 (any other code: "error"), shown with the title "Edit Object".
// A reply shorter than 12 bytes counts as code 0. When the refused request
// type (the second unsigned 32-bit) is the object request the client waits
// for, that wait ends.
std::u16string_view object_request_refusal_text(uint32_t code);
void show_object_request_refusal(const uint8_t* reply, size_t length);

}  // namespace tavrin
