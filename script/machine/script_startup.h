// script/machine/script_startup.h: the script machine's start-up steps, in
// the order the server main calls them after the database is open and
// migrated and before the channel threads start:
//
//   release_all_clothes_waits   no avatar is online: scripts waiting for
//                               worn items are scheduled again
//   prepare_script_tables       the three empty in-memory tables
//   start_script_machine        running instances of every running script
//                               (with SERVER_RESTART and OWNER_LOGIN), TCP
//                               events dropped, the script clock, the empty
//                               TCP slot map
//   remove_worn_object_items    worn objects do not survive a restart:
//                               their items and particle rows go
//   clear_script_queues         the in-memory lines and inputs waiting for
//                               scripts are emptied
//
// Each step that touches the database runs in one transaction of its own.
// A damaged script (an image that fails the check, a missing image, stored
// global memory of the wrong size) is stopped with a report instead of
// ending the server.
#pragma once

namespace tavrin {

void release_all_clothes_waits();
void prepare_script_tables();
void allocate_all_running_scripts();
void start_script_machine();
void remove_worn_object_items();
void clear_script_queues();

}  // namespace tavrin
