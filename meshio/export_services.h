// meshio/export_services.h: what the mesh export needs from the rest of
// the client, as hooks that the program's start binds: the client-cache
// transaction (the lock of the export queues), cache lookups, the container
// request to the server, the user's profile and the windows.
//
// Every hook has a working default, so the export runs without a client
// (tests, tools): a process-wide mutex as the transaction, an empty cache,
// no server, an author "", the process's current folder, real threads and
// the monotonic clock; the window hooks do nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "meshio/export_job.h"

namespace tavrin {

struct export_services {
  // Begin and end one client-cache transaction; a failure is a program
  // error of the hook's own.
  std::function<void()> begin_transaction;
  std::function<void()> end_transaction;
  // A container of this kind at full level from the client cache (called
  // inside a transaction); none when it is not there.
  std::function<std::optional<std::vector<uint8_t>>(uint8_t kind, const export_key& key)> find_cached;
  // Sends one container request job (head and entries) to the server.
  std::function<void(const std::vector<uint8_t>& job)> send_request;
  // The user's avatar name, written as the files' author.
  std::function<std::u16string()> author;
  // The folder where the client keeps its files; exports go there.
  std::function<std::string()> client_folder;
  // Shows a short text in the info message window.
  std::function<void(const std::u16string& text)> show_info_message;
  // Posts a value to a dialog (7, 2000: the object editor's export is over).
  std::function<void(int32_t dialog, int32_t value)> notify_dialog;
  // Runs the function on a new thread of its own.
  std::function<void(std::function<void()>)> start_thread;
  // Milliseconds of a monotonic clock, and a pause.
  std::function<uint64_t()> now_ms;
  std::function<void(uint32_t)> sleep_ms;
};

// Replaces the hooks; unset ones take their defaults. Call before any export.
void set_export_services(export_services services);
// The hooks in use, each set.
const export_services& current_export_services();

}  // namespace tavrin
