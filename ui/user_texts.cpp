/*
 * Serves numbered interface texts from a table made at compile time. The source list names its
 * rows explicitly and leaves gaps; build_table spreads it over an array with one element per row,
 * so user_text_row is a plain index after a range check. The caller gets the whole triple and
 * picks the language itself, for instance with user_text. A new text needs an entry with an unused
 * row number below user_text_rows.
 */
#include "ui/user_texts.h"

#include <array>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

// Pairs a text with its row, so that the list can skip numbers and the order of its entries does
// not matter.
struct numbered_text {
  int32_t row;
  text_triple text;
};

// Rows that carry a text; the German lines of rows 19..22 are split in four
// where the French and English ones use three.
constexpr numbered_text filled_rows[] = {
    {1, {u"Sexe", u"Gender", u"Geschlecht"}},
    {2, {u"Homme", u"Male", u"Mann"}},
    {3, {u"Femme", u"Female", u"Frau"}},
    {4, {u"A propos de moi :", u"About me :", u"\u00dcber mich :"}},
    {5, {u"Veuillez changer le Nom", u"Please change Name", u"Bitte Namen \u00e4ndern"}},
    {7, {u"Pour marcher : ", u"To walk: ", u"Zum Gehen: "}},
    {8,
     {u"cliquez une fois sur le sol avec le bouton gauche de la souris,",
      u"click once on the floor with the left mouse button,",
      u"klicken Sie einmal mit der linken Maustaste auf den Boden,"}},
    {9,
     {u"puis appuyez sur les fl\u00e8ches du clavier.", u"then press the arrows on the keyboard.",
      u"dann dr\u00fccken Sie die Pfeiltasten."}},
    {11,
     {u"Pour changer la couleur d'\u00e9criture :", u"To change the writing color :",
      u"Um die Schriftfarbe zu \u00e4ndern :"}},
    {12,
     {u"cliquez une fois sur le texte du chat avec le bouton droit de la souris,",
      u"click once on the chat text with the right mouse button,",
      u"klicken Sie einmal mit der rechten Maustaste auf den Chattext,"}},
    {13, {u"et choisissez le menu Style.", u"and choose the Style menu.", u"und w\u00e4hlen Sie das Men\u00fc Stil."}},
    {15, {u"Pour voler : touches A et W,", u"To fly : keys A and W,", u"Zum Fliegen : Tasten A und W,"}},
    {16,
     {u"ou touches 3 et 9 du pav\u00e9 num\u00e9rique.", u"or number pad keys 3 and 9.",
      u"oder Tasten 3 und 9 des Ziffernblocks."}},
    {19, {u"Pour se t\u00e9l\u00e9porter :", u"To teleport :", u"Zum Teleportieren :"}},
    {20,
     {u"clic droit sur le sol, choisir le menu TERRAIN > CHERCHER",
      u"right-click on the floor, select menu LAND > SEARCH",
      u"Rechtsklick auf den Boden, Men\u00fc LAND > SUCHEN w\u00e4hlen,"}},
    {21,
     {u"choisir une destination et T\u00e9l\u00e9porter.", u"choose a destination and Teleport.",
      u"dann im Fenster auf Suchen klicken,"}},
    {22, {u"", u"", u"klicken Sie auf einen Ort und dann Teleportieren."}},
    {23,
     {u"Pour voir toute l'aide : appuyez sur la touche F1.", u"To see all the help : press the F1 key.",
      u"Um die ganze Hilfe zu sehen : dr\u00fccken Sie die Taste F1."}},
    {28, {u"Langue", u"Language", u"Sprache"}},
    {29, {u"Fran\u00e7ais", u"French", u"Franz\u00f6sisch"}},
    {30, {u"Anglais", u"English", u"Englisch"}},
    {31, {u"Allemand", u"German", u"Deutsch"}},
    {34,
     {u"Bienvenue sur Tavrin, votre nouveau monde 3D !", u"Welcome on Tavrin, your new 3D World !",
      u"Willkommen auf Tavrin, Ihrer neuen 3D-Welt !"}},
    {38,
     {u"Le fichier cache est temporairement bloqu\u00e9\nVeuillez patienter ou r\u00e9essayer plus tard, merci",
      u"The cache file is temporarily blocked\nPlease wait or retry later, thank you",
      u"Die Cache-Datei ist vor\u00fcbergehend gesperrt\nBitte warten oder sp\u00e4ter erneut versuchen, danke"}},
    {39,
     {u"trop d'objets, la parcelle est pleine", u"too many objects, area is full",
      u"zu viele Objekte, das Gebiet ist voll"}},
    {40, {u"droits d'acc\u00e8s insuffisants", u"insufficient access rights", u"ungen\u00fcgende Zugriffsrechte"}},
    {41, {u"parcelle pas encore charg\u00e9e", u"area not yet loaded", u"Gebiet noch nicht geladen"}},
    {42, {u"id d'objet introuvable", u"object id was not found", u"Objekt-ID nicht gefunden"}},
    {43, {u"l'objet a \u00e9t\u00e9 supprim\u00e9", u"object was deleted", u"Objekt wurde gel\u00f6scht"}},
    {44, {u"mauvais num\u00e9ro de mesh", u"bad mesh nr", u"falsche Mesh-Nr"}},
    {45, {u"mesh verrouill\u00e9", u"mesh locked", u"Mesh gesperrt"}},
    {46, {u"plus de 320.000 triangles !", u"more than 320.000 triangles !", u"mehr als 320.000 Dreiecke !"}},
    {47, {u"erreur", u"error", u"Fehler"}},
    {48,
     {u"Vous avez demand\u00e9 une d\u00e9fragmentation du cache\nVeuillez patienter 5-10 min\nTavrin d\u00e9marrera "
      u"ensuite",
      u"You asked for a cache defragmentation\nPlease wait 5-10 min\nTavrin will start when it's done",
      u"Sie haben eine Defragmentierung des Caches angefordert\nBitte 5-10 Min. warten\nTavrin startet danach"}},
    {49,
     {u"erreur 0x%x au d\u00e9marrage de %s\n\nVotre antivirus a probablement supprim\u00e9 Tavrin !",
      u"error 0x%x while starting %s\n\nYour antivirus has probably deleted Tavrin !",
      u"Fehler 0x%x beim Starten von %s\n\nIhr Virenschutz hat Tavrin wahrscheinlich gel\u00f6scht !"}},
    {50,
     {u" Pour la HQ activez la DMZ sur votre routeur", u" For HQ enable DMZ on your router",
      u" F\u00fcr HQ aktivieren Sie DMZ auf Ihrem Router"}},
};

// Starts from empty triples and copies each entry to its row: row 6 has no entry and stays three
// empty views, row 7 gets "To walk: ". If two entries had the same row, the later one would win
// without any message.
constexpr std::array<text_triple, user_text_rows> build_table() {
  std::array<text_triple, user_text_rows> table{};
  // This runs in a constant expression, where an index outside the array is an error, so a wrong
  // row number stops the build instead of writing past the table.
  for (const numbered_text& filled : filled_rows) table[size_t(filled.row)] = filled.text;
  return table;
}

// Being constexpr, the table is ready before any dynamic initialisation, and references into it
// stay valid until the program ends.
constexpr std::array<text_triple, user_text_rows> table = build_table();

}  // namespace

// Gaps are valid rows: row 6 gives empty texts, and row 22 is empty in French and English only.
// Texts go out unfilled: row 49 still contains %x and %s, which filled_text does not replace; it
// would leave just the letters.
const text_triple& user_text_row(int32_t row) {
  // The check comes before the cast, which would turn a negative row into a huge index. The 0..50
  // in the message is plain text and has to follow any change of user_text_rows.
  if (row < 0 || row >= user_text_rows) program_error("user_text_row: row outside 0..50");
  return table[size_t(row)];
}

}  // namespace tavrin
