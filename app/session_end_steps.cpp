#include "app/session_end_steps.h"

#include "server/core/sessions.h"
#include "server/services/executable_distribution.h"
#include "server/services/intertavrin_messages.h"
#include "server/services/listeners.h"
#include "server/services/log_fetch.h"
#include "server/services/money_history.h"
#include "server/services/remote_backup.h"
#include "server/services/server_links.h"
#include "server/services/upgrade_notices.h"
#include "server/services/webcam_relay.h"
#include "server/voice/voice_tables.h"
#include "server/world/area_entering.h"
#include "server/world/attachments.h"
#include "server/world/container_loading.h"
#include "server/world/move_relay.h"
#include "server/world/script_locks.h"
#include "server/world/world_bindings.h"
#include "server/world/world_sessions.h"

namespace tavrin {

namespace {

#define TAVRIN_SESSION_END_STEP(channel, step) session_end_step{channel, step, #step}

// A dropped connection.
constexpr session_end_step dropped_steps[] = {
    // Channel 0: the move relays forget the session's acknowledgements.
    TAVRIN_SESSION_END_STEP(0, drop_avatar_move_acks),
    TAVRIN_SESSION_END_STEP(0, drop_vehicle_move_acks),
    // Channel 2: the session leaves.
    TAVRIN_SESSION_END_STEP(2, session_leave),
    // Channel 6: the log fetch ends, the worn objects come off, the avatar
    // leaves the world's relays, the server message connection is
    // forgotten and the session's script lock goes.
    TAVRIN_SESSION_END_STEP(6, forget_log_fetch),
    TAVRIN_SESSION_END_STEP(6, take_off_attachments),
    TAVRIN_SESSION_END_STEP(6, leave_world_relays),
    TAVRIN_SESSION_END_STEP(6, forget_message_connection),
    TAVRIN_SESSION_END_STEP(6, release_script_lock),
    // Channel 7: the webcam relay entry goes, then the peer and keep-alive
    // connections.
    TAVRIN_SESSION_END_STEP(7, release_relay_entry),
    TAVRIN_SESSION_END_STEP(7, forget_peer_connection),
    TAVRIN_SESSION_END_STEP(7, forget_keep_alive_connection),
};

// A released connection.
constexpr session_end_step released_steps[] = {
    // Channel 0: the session's voice (its ring, its listener and the
    // entries naming it) goes, then the slot's relay record starts afresh.
    TAVRIN_SESSION_END_STEP(0, release_voice_session),
    TAVRIN_SESSION_END_STEP(0, reset_relay_record),
    // Channel 2: the session's state starts afresh.
    TAVRIN_SESSION_END_STEP(2, reset_session_state),
    // Channel 6: the area and domain listeners go, then the world's
    // session state and the areas still waiting to be entered.
    TAVRIN_SESSION_END_STEP(6, forget_session_area_listeners),
    TAVRIN_SESSION_END_STEP(6, forget_session_domain_listeners),
    TAVRIN_SESSION_END_STEP(6, release_world_session),
    TAVRIN_SESSION_END_STEP(6, release_pending_areas),
    // Channel 7: the slow container queue, the upgrade notices, an
    // executable upload, a backup transfer and the money intervals.
    TAVRIN_SESSION_END_STEP(7, release_session_container_queue),
    TAVRIN_SESSION_END_STEP(7, forget_upgrade_session),
    TAVRIN_SESSION_END_STEP(7, cancel_executable_upload),
    TAVRIN_SESSION_END_STEP(7, end_backup_transfer),
    TAVRIN_SESSION_END_STEP(7, release_money_intervals),
};

#undef TAVRIN_SESSION_END_STEP

}  // namespace

session_end_steps session_dropped_steps() { return dropped_steps; }
session_end_steps session_released_steps() { return released_steps; }

void bind_session_end_steps(server_hooks& hooks) {
  TAVRIN_BIND_HOOK(hooks, on_session_dropped, session_dropped_steps());
  TAVRIN_BIND_HOOK(hooks, on_session_released, session_released_steps());
}

}  // namespace tavrin
