// client/core/executable_exchange.h: the executable exchange of channel 7
// that settles a version mismatch at login.
//
// Download (the server is newer): a receive buffer of the announced size
// fills block by block (REQUEST_TYPE_GET_CLIENT_EXECUTABLE2 asks for the
// next one from the bytes received so far) while the update window (dialog
// 2) shows the progress. A complete executable is installed and started in
// place of this process; one that fails its signature check is neither
// written nor started: the update window gets update_failed_value ("error")
// and the connection drops. A start that fails shows the start error and
// ends the process. A block that is larger than 1 MiB or runs past the
// announced size drops the connection.
//
// Upload (the server is older): the running executable leaves in blocks of
// at most 1 MiB, each sent when the server acknowledged the bytes before
// it; after the last acknowledgement the connection is dropped.
//
// Threads: the channel-2 thread starts both, the channel-7 thread runs
// them, the window thread closes the update window; one lock.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

constexpr uint32_t executable_block_size = 1048576;
constexpr int32_t update_failed_value = -1;

// REPLY_TYPE_CLIENT_UPGRADE_NEEDED: the buffer and the first request.
int32_t start_executable_download(uint32_t size);
// REPLY_TYPE_SERVER_UPGRADE_NEEDED: 0 when the first block left, else -1.
int32_t start_executable_upload();
// The login connection closed while updating: the window closes, the
// buffer is freed.
void close_update_window();

int32_t treat_reply_get_client_executable2(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t send_own_executable_block();
int32_t treat_reply_put_client_executable(uint8_t, uint32_t, const uint8_t* job, uint32_t size);

// Tests: what installs the received executable (install_new_executable
// when null), the executable that is sent (the running one when empty) and
// what ends the process after a failed start.
void set_executable_installer(int32_t (*installer)(std::string_view bytes));
void set_uploaded_executable(std::string bytes);
void set_update_exit(void (*exit_process)(int32_t code));

}  // namespace tavrin
