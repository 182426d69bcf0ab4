// client/core/start_messages.h: the message boxes of the client start, in
// the current language (language_index, foundation/language.h).
//
//   show_cache_blocked_message     "Tavrin": a database file is held by
//                                  another client
//   show_cache_defragment_message  "Tavrin": the requested defragmentation
//                                  runs now
//   show_low_disk_message          "Problem": less than 15 GiB free
#pragma once
#include "foundation/str_desc.h"

namespace tavrin {

void show_cache_blocked_message();
void show_cache_defragment_message();
void show_low_disk_message();

// The texts, by language index (0 French, 1 English, 2 German).
str_desc cache_blocked_text(unsigned language);
str_desc cache_defragment_text(unsigned language);
str_desc low_disk_text(unsigned language);

}  // namespace tavrin
