// ui/inventory_menu.h: the inventory window's popup menu and its commands,
// the inventory clipboard and the rename popup (dialog 43).
//
// A right click on a line selects it (unless it is already selected) and
// opens the menu of the commands the selection allows
// (inventory/menu_permissions.h); a right click below the lines only
// clears the selection. A chosen entry notifies the window with 300 + its
// command, which runs run_inventory_command. Item properties (dialog 22),
// the animation editor (dialog 37) and the script editors (4500..4507)
// open through named stand-ins until those windows exist; the eight script
// editor slots are kept here.
//
// Threads: the window thread, dialog 15 current (the rename popup's
// handler excepted).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/dialog_record.h"
#include "inventory/inventory_commands.h"

namespace tavrin {

constexpr int32_t rename_dialog = 43;
constexpr int32_t rename_edit = 100;
constexpr int32_t first_script_editor = 4500;
constexpr int32_t script_editor_slots = 8;

// The window's build: the clipboard emptied, no rename in progress.
void reset_inventory_menu();

// Event 29 of the tree: line index, pointer x, y (window-relative).
void menu_on_line(int32_t index, int32_t x, int32_t y);
void show_inventory_menu(int32_t x, int32_t y);
void run_inventory_command(int32_t command);
void deselect_all_lines();

void rename_popup_handler(dialog_event* event);
void finish_rename();

inventory_clipboard& current_inventory_clipboard();
menu_permissions current_menu_permissions();

// Opened through stand-ins (each notes its call).
void open_item_properties(int64_t key);
void open_animation_editor(const std::vector<uint8_t>& content, const std::string& name);
void open_script_editor(const std::vector<uint8_t>& content, const std::string& name, int64_t key);
// Whether the animation editor is open (the stand-in never is).
bool animation_editor_open();

struct script_editor_slot {
  int64_t key = -1;  // -1: free
  std::string name;
  std::vector<uint8_t> content;
};
std::array<script_editor_slot, script_editor_slots>& script_editor_slot_table();

}  // namespace tavrin
