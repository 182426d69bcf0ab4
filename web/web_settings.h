// web/web_settings.h: the web service's shared settings. Their first byte
// switches the trace lines of the web service's connection layer (non-zero:
// written); the world's settings request writes it, the web server reads it.
//
// One atomic byte: any thread, no lock.
#pragma once
#include <cstdint>

namespace tavrin {

// The first settings byte (0 at start).
uint8_t web_settings_byte();
void set_web_settings_byte(uint8_t value);

// Whether the connection layer writes its trace lines.
inline bool web_connection_trace_on() { return web_settings_byte() != 0; }

}  // namespace tavrin
