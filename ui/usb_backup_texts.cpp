/*
 * Holds the wording of the USB windows and turns a wording with places into the string to display.
 * Texts without places are used through user_text or set_button_caption; those with %c, %d or %%
 * have to pass through filled_text, which picks the language first and then substitutes. The three
 * languages of a triple must carry the same places, because the caller passes the same values
 * whatever the language.
 */
#include "ui/usb_backup_texts.h"

namespace tavrin {

namespace usb_text {
// The extern declarations in the header give these const objects external linkage. A text defined
// here without one there would be local to this file, and the windows could not link to it.
const text_triple plug_in_key{u"Veuillez ins\u00e9rer une cl\u00e9 USB dans votre PC, maintenant !",
                              u"Please plug in a USB key in your PC, now!",
                              u"Bitte stecken Sie einen USB-Stick in Ihren PC, jetzt !"};
const text_triple no_room{u"Il n'y a pas assez de place sur cette cl\u00e9 USB pour faire la sauvegarde !",
                          u"There's not enough space on this USB key to make the backup!",
                          u"Auf diesem USB-Stick ist nicht genug Platz f\u00fcr das Backup!"};
const text_triple format_ntfs{u"Formatez d'abord votre cl\u00e9 USB au format NTFS !",
                              u"First format your USB drive in NTFS format!",
                              u"Formatieren Sie Ihren USB-Stick zuerst im NTFS-Format!"};
const text_triple look_on_internet{u"Regardez sur Internet comment on fait.",
                                   u"Look on the Internet to see how it's done.",
                                   u"Schauen Sie im Internet nach, wie es geht."};
const text_triple saved_today{u"Votre inventaire a d\u00e9j\u00e0 \u00e9t\u00e9 sauvegard\u00e9 sur cette cl\u00e9 aujourd'hui",
                              u"Your inventory has already been saved on this key today",
                              u"Ihr Inventar wurde heute bereits auf diesem USB Stick gespeichert"};
const text_triple additional_backup{u"Voulez-vous faire une sauvegarde suppl\u00e9mentaire ?",
                                    u"Would you like to make an additional backup?",
                                    u"M\u00f6chten Sie ein zus\u00e4tzliches Backup erstellen?"};
// Texts used as button captions, such as these two, give_up, ok and refresh_list, go through
// set_button_caption, which turns a character above 0xFF into '?'; keep them within Latin-1.
const text_triple yes{u"Oui", u"Yes", u"Ja"};
const text_triple no{u"Non", u"No", u"Nein"};
// With mount point "E" and number 45 the English text becomes "backup on disk E: in progress (45
// %)": the colon belongs to the text, and the doubled percent sign leaves a single one.
const text_triple backup_in_progress{u"sauvegarde sur cl\u00e9 %c: en cours (%d %%)",
                                     u"backup on disk %c: in progress (%d %%)",
                                     u"Sicherung auf Datentr\u00e4ger %c: l\u00e4uft (%d %%)"};
// The number is the negative backup_result, so a copy thread that could not start shows "Error -1
// during backup!".
const text_triple backup_error{u"Erreur %d lors de la sauvegarde !", u"Error %d during backup!",
                               u"Fehler %d beim Sichern!"};
const text_triple give_up{u"Abandonner", u"Give Up", u"Abbrechen"};
const text_triple saved{u"Votre Inventaire a bien \u00e9t\u00e9 sauvegard\u00e9 sur cette cl\u00e9.",
                        u"Your inventory has been correctly saved on this key.",
                        u"Ihr Inventar wurde erfolgreich auf diesem Stick gespeichert."};
const text_triple remove_stick{u"Veuillez retirer votre cl\u00e9 USB", u"Please remove your USB stick",
                               u"Bitte entfernen Sie Ihren USB-Stick"};
const text_triple another_key{u"Voulez-vous encore le sauvegarder sur une autre cl\u00e9 ?",
                              u"Would you still like to save it on another key?",
                              u"M\u00f6chten Sie ihn noch auf einem anderen Stick speichern?"};
const text_triple careful{u"On n'est jamais trop prudent ..", u"One can never be too careful ..",
                          u"Man kann nicht vorsichtig genug sein .."};

// This text, before_reinstalling and use_backup_menu fill the three lines of the restore window as
// one message, so a change to one has to fit the other two in each language.
const text_triple save_first{u"Veuillez d'abord sauvegarder votre inventaire actuel",
                             u"Please save your current inventory first",
                             u"Bitte sichern Sie zun\u00e4chst Ihr derzeitiges Inventar"};
const text_triple before_reinstalling{u"avant d'en r\u00e9installer un ancien.", u"before reinstalling an old one.",
                                      u"bevor Sie ein altes wieder installieren."};
const text_triple use_backup_menu{u"Utilisez le menu 'Outils > Sauvegarde'", u"Use the menu 'Tools > Backup'",
                                  u"Verwenden Sie das Men\u00fc 'Werkzeuge > Datensicherung'"};
const text_triple ok{u" Ok ", u" Ok ", u" Ok "};
const text_triple choose_inventory{u"Veuillez choisir un inventaire \u00e0 restaurer",
                                   u"Please choose an inventory to restore",
                                   u"Bitte w\u00e4hlen Sie ein Inventar, das Sie wiederherstellen m\u00f6chten"};
const text_triple refresh_list{u"Rafra\u00eechir la liste", u"Refresh list", u"Liste aktualisieren"};
const text_triple restore_inventory{u"Restaurer Inventaire", u"Restore Inventory", u"Inventar Laden"};
const text_triple quit{u"Quitter", u"Quit", u"Verlassen"};
const text_triple loading{u"chargement en cours (%d %%)", u"loading in progress (%d %%)",
                          u"Laden in Bearbeitung (%d %%)"};
const text_triple restored{u"L'inventaire a \u00e9t\u00e9 restaur\u00e9 !", u"The inventory has been restored!",
                           u"Das Inventar wurde wiederhergestellt!"};
const text_triple remove_and_restart{u"Veuillez retirer la cl\u00e9 USB et red\u00e9marrer Tavrin.",
                                     u"Please remove the USB key and restart Tavrin.",
                                     u"Bitte entfernen Sie den USB-Stick und starten Sie Tavrin neu."};
const text_triple restore_error{u"Erreur %d lors de la restauration !", u"Error %d during restore !",
                                u"Fehler %d beim laden !"};
// Third line below restore_error, used only when restore_copy_damaged is set; other errors leave
// that line empty.
const text_triple key_file_damaged{
    u"Le fichier sur la cl\u00e9 est endommag\u00e9 ; votre inventaire actuel reste en place.",
    u"The file on the key is damaged; your current inventory stays in place.",
    u"Die Datei auf dem Stick ist besch\u00e4digt; Ihr aktuelles Inventar bleibt erhalten."};

const text_triple grown{u"Votre inventaire a augment\u00e9 de %d entr\u00e9es.",
                        u"Your inventory increased by %d entries.", u"Ihr Inventar ist um %d Eintr\u00e4ge gewachsen."};
const text_triple avoid_loss{u"Pour \u00e9viter les pertes de donn\u00e9es, veuillez le sauvegarder",
                             u"To avoid data loss, please back it up",
                             u"Um Datenverlust zu vermeiden, sichern Sie ihn bitte"};
// Begins with a space because it continues the sentence of avoid_loss, which ends without one.
const text_triple on_usb_drive{u" sur une cl\u00e9 USB externe.", u" on an external USB flash drive.",
                               u" auf einem externen USB-Speicher."};
const text_triple plug_in_now{u"Je branche tout de suite une cl\u00e9 USB", u"I'll plug in a USB key right away",
                              u"Ich stecke sofort einen USB-Stick ein"};
const text_triple remind_later{u"Rappelez-moi plus tard", u"Remind me later", u"Erinnern Sie mich sp\u00e4ter daran"};

const text_triple backup_title{u"  Sauvegarde Inventaire", u"  Backup Inventory", u"  Inventar sichern"};
const text_triple restore_title{u"  Restaurer Inventaire", u"  Restore Inventory", u"  Inventar wiederherstellen"};
const text_triple reminder_title{u"  Message", u"  Message", u"  Nachricht "};
}  // namespace usb_text

// Walks the pattern once, copying it and replacing places as they come. Inserted text is not
// scanned again, so a percent sign inside mount_point stays as it is. A place may occur several
// times or not at all; each %d gets the same number.
std::u16string filled_text(const text_triple& text, std::u16string_view mount_point, int32_t number) {
  std::u16string_view pattern = user_text(text);
  std::u16string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A percent sign that ends the pattern has no letter after it; it is copied as it stands,
    // which also keeps the pattern[++i] below within the view.
    if (pattern[i] != u'%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    char16_t kind = pattern[++i];
    if (kind == u'c') {
      out += mount_point;
    } else if (kind == u'd') {
      // to_string yields ASCII characters with a minus sign for negative values, so -1 adds "-1";
      // the iterator append widens each char to char16_t.
      std::string digits = std::to_string(number);
      out.append(digits.begin(), digits.end());
    } else {
      // Handles %% by adding the second percent sign. Any other letter also loses its percent
      // sign: "%x" gives "x".
      out += kind;
    }
  }
  return out;
}

// For texts without %c: the mount point is empty here, so a %c would simply vanish.
std::u16string filled_text(const text_triple& text, int32_t number) { return filled_text(text, u"", number); }

}  // namespace tavrin
