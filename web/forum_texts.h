// web/forum_texts.h: the texts that several forum pages show (Latin-1, in
// French, English and German).
#pragma once
#include "web/page_pieces.h"

namespace tavrin {

inline const text_triple panels_title{"Panneaux des messages", "Message Panels",
                                      "Nachrichten Panels"};
inline const text_triple moderate_short{"Mod\xE9rer signalem.", "Moderate reports",
                                        "Warnungen moderier."};
inline const text_triple moderate_long{"Mod\xE9rer les signalements", "Moderate reports",
                                       "Warnungen moderieren"};
inline const text_triple manage_long{"G\xE9rer les panneaux", "Manage panels",
                                     "Panels verwalten"};

}  // namespace tavrin
