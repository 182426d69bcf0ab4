/*
 * Connects the voice code to the server core: incoming voice jobs go to treat_request_voice_data,
 * the mixing hook to mix_voice.
 */
#include "server/voice/voice_bindings.h"

#include "server/voice/voice_mix.h"
#include "server/voice/voice_requests.h"
#include "transport/job_types.h"

namespace tavrin {

void bind_voice_rows(dispatch_table& table) { table.bind(REQUEST_TYPE_VOICE_DATA, treat_request_voice_data); }

void bind_voice_hooks(server_hooks& hooks) { TAVRIN_BIND_HOOK(hooks, mix_voice, mix_voice); }

}  // namespace tavrin
