// media/media_url.h: which stream addresses the player opens. A script
// names the URL and every nearby client opens it, so only http:// and
// https:// (any letter case) are played; the demuxer is further limited to
// the network protocols (media_protocol_whitelist), so that a playlist or a
// redirect cannot reach local files, pipes or other protocols.
#pragma once
#include <string_view>

namespace tavrin {

constexpr const char* media_protocol_whitelist = "http,https,tcp,tls";

bool is_playable_media_url(std::string_view url);

}  // namespace tavrin
