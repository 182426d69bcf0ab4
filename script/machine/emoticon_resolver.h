// script/machine/emoticon_resolver.h: the seam through which resolve_icons
// turns emoticon codes into icons. The machine does not know the emoticon
// table; the process binds the chat text encoder (links off) at start-up.
// Until one is bound, resolve_icons ends the run as a built-in not served.
//
// Threads: bind before any script runs; the resolver is then called on the
// channel-6 thread.
#pragma once
#include <string>
#include <string_view>

namespace tavrin::script {

// The text with every emoticon code replaced by marker 0 and its icon.
using emoticon_resolver = std::u16string (*)(std::u16string_view text);

void set_emoticon_resolver(emoticon_resolver resolver);

}  // namespace tavrin::script
