// The message editor: the page on which a web user writes a new discussion
// or a reply in the browser's rich-text editor. The server writes the page
// only; the toolbar, the colour palette, the picture upload window and the
// link prompt are the page's own script, and "Publish" posts the edited
// HTML, the subject and the background to "newmessage.html".
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/access_level.h"
#include "web/action_parameters.h"
#include "web/forum_pages.h"
#include "web/forum_rows.h"
#include "web/forum_texts.h"
#include "web/handler_state.h"
#include "web/message_editor_scripts.h"
#include "web/page_pieces.h"
#include "web/web_ranks.h"

namespace tavrin {

namespace {

const text_triple missing_subject{"Veuillez introduire un sujet", "Please enter a subject",
                                  "Bitte geben Sie einen Titel ein"};
const text_triple new_discussion_title{"Nouvelle discussion", "New Discussion",
                                       "Neue Diskussion"};
const text_triple reply_title{"Nouveau Message", "New Message", "Neue Nachricht"};
const text_triple subject_label{"Sujet", "Subject", "Titel"};
// Split after \xF6 because the following 'f' is a hex digit and would extend the escape.
const text_triple publish_label{"Publier", "Publish", "Ver\xF6" "ffentlichen"};
const text_triple cancel_label{"Annuler", "Cancel", "Abbrechen"};

// One toolbar button: its title, its label, and the text around them.
struct editor_button {
  // The head, middle and tail are written as raw markup, while the title and label pass through
  // append_escaped_text. The head ends inside an open title attribute, so the middle must begin
  // with the closing quote.
  const char* head;  // up to the title
  text_triple title;
  const char* middle;  // between the title and the label
  text_triple label;
  const char* tail;
};

// The exec calls run the function of that name in the editor's script, which applies the command
// to the text selected in the page.
const editor_button style_buttons[] = {
    {"<BUTTON title='", {"Gras", "Bold", "Fett"}, "' onclick=exec('Bold');>", {"G", "B", "F"},
     "</BUTTON> "},
    {"<BUTTON title='", {"Italique", "Italic", "Kursiv"}, "' onclick=exec('Italic');><I>",
     {"I", "I", "K"}, "</I></BUTTON> "},
    {"<BUTTON title='", {"Soulign\xE9", "Underlined", "Unterstrichen"},
     "' onclick=exec('Underline');><U>", {"S", "U", "U"}, "</U></BUTTON>"},
};

// The argument names the script function that a click in the palette window calls back: SetFColor
// colours the selected text, SetBColor the whole message background.
const editor_button colour_buttons[] = {
    {"<BUTTON title='", {"Couleur d'\xE9" "criture", "Text color", "Schriftfarbe"},
     "' onclick=display_palette('SetFColor');><FONT color=blue>",
     {"Couleur", "Color", "Farbe"}, "</FONT></BUTTON> "},
    {"<BUTTON title='", {"Couleur de fond", "Background Color", "Hintergrundfarbe"},
     "' onclick=display_palette('SetBColor');><FONT color=green>",
     {"Coul.Fond", "Bck Col.", "H.Farbe"}, "</FONT></BUTTON>"},
};

// The alignment buttons show fixed arrows instead of a label.
const editor_button align_buttons[] = {
    {"<BUTTON TITLE='", {"gauche", "left", "links"}, "' onclick=exec('JustifyLeft');>&lt;-",
     {"", "", ""}, "</BUTTON>"},
    {"<BUTTON TITLE='", {"centr\xE9", "center", "Zentrieren"},
     "' onclick=exec('JustifyCenter');>---", {"", "", ""}, "</BUTTON>"},
    {"<BUTTON TITLE='", {"droite", "right", "rechts"}, "' onclick=exec('JustifyRight');>-&gt;",
     {"", "", ""}, "</BUTTON>"},
};

// The argument of load_image travels with the upload as the form field "side": 0 for a picture in
// the text, 1 for the background.
const editor_button insert_buttons[] = {
    {"<BUTTON TITLE='", {"Ins\xE9rer une Image", "Insert Image", "Bild einf\xFCgen"},
     "' onclick=load_image(0);><FONT color=blue>", {"Image", "Image", "Bild"},
     "</FONT></BUTTON>"},
    {"<BUTTON TITLE='",
     {"Ins\xE9rer une Image arri\xE8re-plan", "Insert background Image",
      "Hintergrundbild einf\xFCgen"},
     "' onclick=load_image(1);><FONT color=green>", {"Img.Fond", "Bck Img", "H.Bild"},
     "</FONT></BUTTON>"},
    {"<BUTTON TITLE='", {"Emotic\xF4nes", "Icons", "Ikone"},
     "' onclick=\"w=window.open('/emoticons.html','','width=378,height=646');w.focus();\"> "
     "<FONT color=brown>",
     {"Ic\xF4nes", "Icons", "Ikone"}, "</FONT></BUTTON>"},
    {"<BUTTON TITLE='", {"Ins\xE9rer un Lien", "Insert a link", "Link einf\xFCgen"},
     "' onclick=addLink();>", {"Lien", "Link", "Link"}, "</BUTTON>"},
    {"<BUTTON TITLE='", {"Ligne Horizontale", "Horizontal Line", "Horizontale Linie"},
     "' onclick=exec('InsertHorizontalRule');>---", {"", "", ""}, "</BUTTON>"},
};

// Families every browser resolves, or that free font packages install.
const char* const font_names[] = {
    "sans-serif",      "serif",          "monospace",        "cursive",
    "fantasy",         "system-ui",      "DejaVu Sans",      "DejaVu Serif",
    "DejaVu Sans Mono", "Liberation Sans", "Liberation Serif", "Liberation Mono",
    "Noto Sans",       "Noto Serif",     "FreeSans",         "FreeSerif",
    "FreeMono"};

// The browser's FontSize command takes sizes 1 to 7, so this count cannot grow on its own.
constexpr int font_size_count = 7;
// Size 3 is the browser's normal text size, so the selection box agrees with text that has not
// been changed.
constexpr int default_font_size = 3;

// N is deduced from the table, so a button can be added without a count to update. For the first
// style button in English the parts join to <BUTTON title='Bold' onclick=exec('Bold');>B</BUTTON>
// and a blank.
template <size_t N>
void append_buttons(page_buffer& page, const editor_button (&buttons)[N], uint32_t language) {
  for (const editor_button& b : buttons) {
    page.append(b.head);
    append_escaped_text(page, b.title.pick(language));
    page.append(b.middle);
    append_escaped_text(page, b.label.pick(language));
    page.append(b.tail);
  }
}

void append_font_selects(page_buffer& page) {
  // The script reaches both selection boxes through their ids as global names, so renaming
  // oFontName or oFontSize here means changing SelectFontName and SelectFontSize too.
  page.append("<select id='oFontName' onchange='SelectFontName();'>");
  for (const char* name : font_names) {
    page.append("<option value='");
    append_escaped_text(page, name);
    page.append("'>");
    append_escaped_text(page, name);
    page.append("</option>");
  }
  page.append("</select><select id='oFontSize' onchange='SelectFontSize();'>");
  for (int size = 1; size <= font_size_count; ++size)
    page.append_format("<option value='%d'%s>%d</option>", size,
                       size == default_font_size ? " selected" : "", size);
  page.append("</select>");
}

// Leaves the table, its first row and the cell open. write_message_editor must go on with the row
// that holds the editing area and then close the table.
void write_toolbar(page_buffer& page, uint32_t language) {
  page.append("<br><br> <table class=editor> <tr><td> <div class=newmsg-buttons> ");
  append_buttons(page, style_buttons, language);
  append_font_selects(page);
  page.append("&nbsp;");
  append_buttons(page, colour_buttons, language);
  append_buttons(page, align_buttons, language);
  page.append("&nbsp;");
  append_buttons(page, insert_buttons, language);
  page.append("</div>");
}

// Opens one script element, lets write_editor_scripts fill it with the editor's functions, and
// adds prepare_submit before closing it. The form's onsubmit handler calls prepare_submit, which
// copies the edited state into hidden fields and returns false to hold the form back.
void write_prepare_submit(page_buffer& page, uint32_t handler, bool new_discussion) {
  page.append("<script>");
  write_editor_scripts(page, handler);
  // An editable div is not a form field, so its HTML would not be posted unless it is copied into
  // one; the same goes for the colour, whose input stands outside the form.
  page.append(
      "function prepare_submit(hText,hSubject,hCol) {  hText.value = oDiv.innerHTML;  "
      "hCol.value = oCol.value; ");
  // A reply page has no oSubject input, so this part must be left out there: naming the missing
  // element would stop the script with an error. The hidden subject then stays empty.
  if (new_discussion) {
    page.append(
        " hSubject.value = oSubject.value;  if (hSubject.value == '')  {    alert ('");
    append_escaped_text(page, missing_subject.pick(handler_state(handler).language));
    page.append("');   oSubject.focus();   return false;  } ");
  }
  page.append(" return true;  } </script>");
}

// The ids in the action tell the receiving page where the text belongs; d=0 marks a new
// discussion. The names hText, hSubject and hCol in onsubmit refer to the hidden inputs written
// next.
void write_post_form(page_buffer& page, uint32_t language, uint32_t panel,
                     uint32_t discussion) {
  page.append_format(
      "<form name=newmsgform Method=POST Enctype='Multipart/Form-data' "
      "Action=newmessage.html?p=%u&d=%u onsubmit='return prepare_submit(hText,hSubject,hCol)'>",
      panel, discussion);
  // The link calls onsubmit itself because a form sent by the script method submit() does not fire
  // that handler; without the call the hidden fields would be posted empty.
  page.append(
      "<INPUT type=hidden id=hText name=text></INPUT><INPUT type=hidden id=hSubject "
      "name=subject></INPUT><INPUT type=hidden id=hCol name=bkcol></INPUT><br><br>"
      "<div class=buttonpair> <a class=submit_button href=# "
      "onclick=if(newmsgform.onsubmit())newmsgform.submit();>");
  append_escaped_text(page, publish_label.pick(language));
  page.append(
      "</a> &nbsp;&nbsp;&nbsp;&nbsp;&nbsp; <a class=cancel_button "
      "href=javascript:history.go(-1);>");
  append_escaped_text(page, cancel_label.pick(language));
  page.append("</a> </div> </form>");
}

// Writing needs both levels of the topic: a user who meets the post level but not the view level
// is refused. The range checks come first, so a level byte outside the known ones refuses the user
// and never reaches may_web_user_see.
bool may_write_in_panel(uint32_t handler, uint32_t domain_id, const uint8_t* topic) {
  uint8_t view = topic[topic_view_level];
  uint8_t post = topic[topic_post_level];
  return view < access_level_count && post < access_level_count &&
         may_web_user_see(handler, domain_id, view) && may_web_user_see(handler, domain_id, post);
}

}  // namespace

void write_message_editor(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                          uint32_t panel, uint32_t discussion) {
  // The refusals here and below return before a page buffer exists, so this function then writes
  // nothing to the connection.
  if (domain_id == 0 || panel == 0) return;
  uint8_t topic[topic_row_size];
  // The order matters: read_topic_row fills `topic`, and the short-circuit keeps
  // may_write_in_panel from reading the row when that fails.
  if (!read_topic_row(domain_id, panel, topic) || !may_write_in_panel(handler, domain_id, topic))
    return;
  uint8_t thread[discussion_row_size];
  // For a new discussion no row is read and `thread` stays uninitialised; it is used further down
  // just in the branch for replies.
  if (discussion != 0 && !read_discussion_row(domain_id, discussion, thread)) return;

  const uint32_t language = handler_state(handler).language;
  const bool new_discussion = discussion == 0;
  // Three languages and long panel names outgrow a small page.
  page_buffer page(list_page_capacity);
  write_page_head(page);
  write_top_bar_messages(page, handler, domain_id);
  open_page_section(page, handler, domain_id, false, false);
  // Must come before the next append, which closes the head, so that the functions are defined
  // before the body's onload and the buttons can use them.
  write_prepare_submit(page, handler, new_discussion);
  page.append("</head> <body class=msg onload=oDiv.focus();> <font class=title>"
              "<a href=messages.html>");
  append_escaped_text(page, panels_title.pick(language));
  page.append_format("</a> : <a href=messages.html?a=1&p=%u&d=0&s=-1>", panel);
  append_escaped_wide_text(page, get_utf16_field(topic + topic_name, forum_name_units));
  page.append("</a> : ");
  append_escaped_text(page, (new_discussion ? new_discussion_title : reply_title).pick(language));
  page.append("</font> <br><br> <font class=note>");
  append_escaped_text(page, subject_label.pick(language));
  page.append(": </font>");
  // A new discussion gets an input for the subject, whose id prepare_submit reads. A reply shows
  // the stored subject as plain text, so it cannot be edited.
  if (new_discussion)
    page.append("<INPUT class=subject id=oSubject type=text maxlength=80> ");
  else
    append_escaped_wide_text(page, get_utf16_field(thread + discussion_subject,
                                                   forum_name_units));
  write_toolbar(page, language);
  // Completes the table that write_toolbar left open. oCol starts as white, SetBColor overwrites
  // it, and prepare_submit copies it into the form, so an untouched background is posted as
  // #ffffff.
  page.append("<tr><td><div id=oDiv class=newmsg-text CONTENTEDITABLE></div></table>"
              "<input id=oCol type=hidden value='#ffffff'>");
  write_post_form(page, language, panel, discussion);
  end_page(connection, handler, page, true);
}

void show_new_discussion_editor(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                                uint32_t panel) {
  // Discussion 0 selects the form with a subject field and skips the lookup of a discussion row.
  write_message_editor(handler, connection, domain_id, panel, 0);
}

void show_reply_editor(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                       uint32_t panel, uint32_t discussion) {
  // The discussion should be nonzero here: 0 would bring up the page for a new discussion.
  write_message_editor(handler, connection, domain_id, panel, discussion);
}

}  // namespace tavrin
