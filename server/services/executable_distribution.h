// server/services/executable_distribution.h: clients download the server's
// executable, and a newer client uploads its own to replace the server.
//
// Downloads (channel 7): REQUEST_TYPE_GET_CLIENT_EXECUTABLE asks for block
// b (32768 bytes from b x 32768), ..._EXECUTABLE2 for 1048576 bytes from a
// byte offset. Each reply has its full fixed size, the n valid bytes then
// zeros; a request past the end of the file disconnects. The executable is
// read once, on the first request, and kept.
//
// Upload (channel 7): the upgrade session (upgrade_notices.h) sends
// REQUEST_TYPE_PUT_CLIENT_EXECUTABLE chunks {type, unused, total size,
// chunk length, bytes}; each is acknowledged with the bytes received so
// far. Once complete and authentic, every user is warned and every place
// saved (announce_server_upgrade), the file is written as
// "<own path>.NEW-VERSION.EXE", and after 2000 ms it takes over the process
// (foundation/update/self_update.h). A refused chunk or a bad signature
// disconnects the uploader and tells nobody; when the uploader's connection
// ends after the warning went out, every user is told that the upgrade is
// cancelled.
//
//   no upload --start_server_upgrade--> expected --first chunk--> receiving
//   receiving --complete, authentic--> warned, new executable started
//   expected/receiving/warned --cancel_executable_upload--> no upload
//
// Threads: every function runs on the channel-7 thread; the upgrade
// session is also written by the channel-2 thread (atomic).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

constexpr uint32_t download_block_size = 32768;
constexpr uint32_t download_piece_size = 1048576;
constexpr uint32_t upload_total_limit = 50000000;
constexpr uint32_t upload_chunk_limit = 1048576;
constexpr uint32_t upgrade_start_delay_ms = 2000;
constexpr size_t upgrade_cancelled_size = 130;

// The channel-3 chat line "TAVRIN SERVER UPGRADE IS CANCELLED" from "SYSTEM".
void build_upgrade_cancelled(uint8_t out[upgrade_cancelled_size]);
// Sends it to every valid session.
void broadcast_upgrade_cancelled();

int32_t treat_request_get_client_executable(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_get_client_executable2(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_put_client_executable(uint8_t channel, uint32_t session, uint32_t size,
                                            const uint8_t* job);
// The file that downloads serve and whose size a client told to upgrade
// hears: the server's own program.
std::string distributed_executable_path();
// The connection of the session has finished.
void cancel_executable_upload(uint32_t session);

// What becomes of an authenticated upload: written as the new version,
// started after the delay in place of this process.
using upgrade_installer = void (*)(std::string_view bytes);

#ifdef TAVRIN_TEST_HOOKS
// Tests: the file that downloads serve (read again at the next request),
// and an installer in place of writing, waiting and restarting (nullptr
// restores the real installation).
void set_distributed_executable(const std::string& path);
void set_upgrade_installer(upgrade_installer installer);
#endif

}  // namespace tavrin
