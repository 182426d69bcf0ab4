/*
 * Picks a fixed text by language and shows it in a message box. The text functions take the
 * language as an argument, while the show functions read language_index at the moment of the call,
 * so it has to be set before them.
 */
#include "client/core/start_messages.h"

#include "foundation/language.h"
#include "platform/message_box.h"

namespace tavrin {

namespace {

// Entries follow the language index. The literal is split after \xA9 because a hex escape takes in
// every hex digit that follows, and the "e" of "essayer" is one; the "f" in the next table needs
// the same split.
constexpr str_desc cache_blocked[3] = {
    "Le fichier cache est actuellement bloqu\xC3\xA9\nVeuillez attendre ou r\xC3\xA9"
    "essayer plus tard, Merci",
    "The cache file is temporarily blocked\nPlease wait or retry later, thank you",
    "Die Cache Datei ist momentan blockiert\nBitte warten Sie oder probieren Sie etwas "
    "sp\xC3\xA4ter nochmal, Danke",
};

constexpr str_desc cache_defragment[3] = {
    "Vous avez demand\xC3\xA9 une d\xC3\xA9" "fragmentation du cache\nVeuillez patienter 5-10 "
    "min\nTavrin va d\xC3\xA9marrer quand c'est fini",
    "You asked for a cache defragmentation\nPlease wait 5-10 min\nTavrin will start when "
    "it's done",
    "Sie haben um eine Defragmentierung des Caches gebeten\nBitte Warten Sie 5-10 min\nTavrin "
    "wird starten wenn es fertig ist",
};

constexpr str_desc low_disk[3] = {
    "Veuillez lib\xC3\xA9rer 15 GB d'espace sur votre disque dur !\nEn attendant, Tavrin va "
    "fonctionner au ralenti.",
    "Please free up 15 GB space on your hard drive!\nIn the meantime, Tavrin will be running "
    "at a low level.",
    "Bitte machen Sie 15 GB Speicherplatz auf Ihrer Festplatte frei!\nIn der Zwischenzeit "
    "wird Tavrin auf niedrigerem Niveau arbeiten.",
};

// An index of 3 or more falls back to English, as does a negative one, which becomes large when
// converted to unsigned.
str_desc pick(const str_desc (&texts)[3], unsigned language) {
  return texts[language < 3 ? language : unsigned(language_english)];
}

}  // namespace

str_desc cache_blocked_text(unsigned language) { return pick(cache_blocked, language); }
str_desc cache_defragment_text(unsigned language) { return pick(cache_defragment, language); }
str_desc low_disk_text(unsigned language) { return pick(low_disk, language); }

void show_cache_blocked_message() {
  show_message_box("Tavrin", cache_blocked_text(language_index));
}
void show_cache_defragment_message() {
  show_message_box("Tavrin", cache_defragment_text(language_index));
}
void show_low_disk_message() { show_message_box("Problem", low_disk_text(language_index)); }

}  // namespace tavrin
