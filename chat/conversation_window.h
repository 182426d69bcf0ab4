// chat/conversation_window.h: the conversation window (dialog 1000), where
// the user reads and writes chat: the chat lines in control 200, a scroll
// bar (300) and a one-line edit of 512 characters (100).
//
// Enter sends the edit text (Shift+Enter whispers, Ctrl+Enter shouts unless
// names are hidden around); notifications bring new chat records (100), a
// new layout (200), picture markers (300 + n), emoticon codes (500 + cell),
// a session's names (1000000 + session) and typed characters of the main
// window (2000000 + character). The size, the chat size and the chat style
// live in the preferences; the window opens at the bottom left.
//
// Threads: the window thread; others reach it through notify_dialog.
#pragma once
#include <cstdint>
#include <functional>

#include "chat/chat_store.h"
#include "gui/dialog_record.h"

namespace tavrin {

void conversation_window_handler(dialog_event* event);

// The layout at the given size (chat size from set_conversation_chat_size).
void layout_conversation_window(int32_t width, int32_t height);
// The layout, the scroll bar, and the size and chat size saved.
void resize_conversation_window(int32_t width, int32_t height);

// The chat size S (4..11) the next layout uses.
int32_t conversation_chat_size();
void set_conversation_chat_size(int32_t size);

// The chat menu's Clear Text: the store cleared, then a new layout.
void clear_conversation_text();

// Whether a point of the main window (dialog units) lies in the window
// (the client core asks it as point_in_conversation_window).
bool point_in_conversation_area(int32_t x, int32_t y);
// The names-hidden test of Ctrl+Enter (the people list's flag).
void set_names_hidden_around(bool hidden);

// Told with the store whenever its stored lines changed (new lines, Clear
// Text, a speaker's name learnt, the store released when the window
// closes); an empty function tells nobody.
void set_conversation_lines_observer(std::function<void(const chat_store&)> observer);

// Tests: the clock that stamps stored lines (an empty function restores
// the local time); the window's store.
void set_conversation_clock(std::function<chat_clock()> clock);
const chat_store& conversation_store();

}  // namespace tavrin
