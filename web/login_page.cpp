/*
 * Builds the login page in one of two shapes, chosen by has_account in the handler's state. A
 * visitor with an account gets a box with a code from get_login_code; others get two forms, one
 * posting a nickname and gender to /login1.html, the other posting a code to /login2.html. Each
 * form comes with a script from post_script that sends its fields by fetch. Texts are picked by
 * the state's language, and the finished buffer goes to end_page.
 */
#include "web/login_page.h"

#include <string>

#include "web/handler_state.h"
#include "web/login_codes.h"
#include "web/page_pieces.h"

namespace tavrin {

namespace {

// Accented letters are single-byte escapes. The literal is split after \xFC because the 'b' and
// 'e' of "ber" are hex digits and would be read as part of the escape.
const text_triple code_line{
    " Votre code secret (valable 3 minutes) pour vous logger depuis un t\xE9l\xE9phone est : ",
    " Your secret code (which will expire in 3 minutes) to login from a phone is : ",
    " Ihr Geheimcode (der in 3 Minuten ablaufen wird) f\xFCr die Anmeldung \xFC" "ber ein "
    "Telefon lautet : "};
const text_triple call_me{" Je veux m'appeler", " I want to be called", " mein neuer Name ist"};
const text_triple i_am{" Je suis", " I am", " ich bin"};
const text_triple male{"un homme", "a male", "ein Mann"};
const text_triple female{"une femme", "a female", "eine Frau"};
const text_triple confirm{"Confirmer", "Confirm", "Best\xE4tigen"};
const text_triple cancel{"Annuler", "Cancel", "Abbrechen"};
const text_triple code_intro{
    "Je m'identifie \xE0 l'aide d'un code \xE0 usage unique",
    "I identify myself with a single-use code",
    "Ich identifiziere mich mit einem einmalig verwendbaren Code"};

// Opens the link without closing it: the caller adds the label and the closing tag.
constexpr char cancel_link[] = "<a class=cancel_button href='javascript:history.go(-1);'>";

// POSTs the named fields as a form and goes back to the referring page on
// an OK reply.
std::string post_script(const char* function, const char* path, const char* fields) {
  // The arguments are pasted into the script unescaped, so they must be fixed program text, as in
  // both calls here. `fields` is a run of f.append(...) statements, each ending in a semicolon,
  // that fill the form object f before the fetch.
  return std::string("<script>function ") + function +
         "(){var f=new URLSearchParams();" + fields +
         "fetch(location.origin+'" + path +
         "',{method:'POST',body:f}).then(function(r){if(r.ok){"
         "if(document.referrer)document.location.href=document.referrer;"
         "else document.location.href='/';}});}</script>";
}

void write_code_box(page_buffer& page, uint32_t language, const http_handler_state& state) {
  std::string code;
  // When three other accounts hold live codes there is none to show, and the box is left out while
  // the rest of the page is still written.
  if (!get_login_code(code, state.signature.data())) return;
  page.append("<div class=scode>");
  append_escaped_text(page, code_line.pick(language));
  // Reloading shows the same code until it is redeemed or expires, because get_login_code returns
  // the live one.
  page.append("<h2>" + code + "</h2>");
  page.append(cancel_link);
  page.append(" Ok </a><br></div>");
}

void write_login_forms(page_buffer& page, uint32_t language, const http_handler_state& state) {
  // The element ids read here must match the inputs written below. The inputs also carry the same
  // field names, so a plain browser submit, such as Enter in the text box, posts the same data.
  page.append(post_script("sendRequest1", "/login1.html",
                          "f.append('userid',document.getElementById('id_userid').value);"
                          "f.append('gender',document.getElementById('id_gender').value);"));
  page.append("<form action='/login1.html' method='post' class='login-form' autocomplete=off>");
  append_escaped_text(page, call_me.pick(language));
  page.append(
      " : <input type='text' name='userid' id='id_userid' placeholder='Martin' maxlength=14 "
      "size=14><br><br>");
  append_escaped_text(page, i_am.pick(language));
  page.append(" : <select name='gender' id='id_gender'> <option value='h'");
  // Kind 0 preselects the first option and kind 1 the second; with another value neither is marked
  // and the browser shows the first.
  if (state.icon_kind == 0) page.append(" selected");
  page.append(">");
  append_escaped_text(page, male.pick(language));
  page.append("</option> <option value='f'");
  if (state.icon_kind == 1) page.append(" selected");
  page.append(">");
  append_escaped_text(page, female.pick(language));
  page.append(
      "</option> </select> <br><br> <a class=submit_button href=# onclick='sendRequest1();'>");
  append_escaped_text(page, confirm.pick(language));
  page.append("</a>&nbsp;&nbsp;&nbsp;");
  page.append(cancel_link);
  append_escaped_text(page, cancel.pick(language));
  page.append("</a></form> <br><br>");

  page.append(post_script("sendRequest2", "/login2.html",
                          "f.append('code',document.getElementById('id_code').value);"));
  page.append("<form action='/login2.html' method='post' class='login-form' autocomplete='off'>");
  append_escaped_text(page, code_intro.pick(language));
  // The lengths of 6 repeat login_code_length as text, so they must change together with it.
  page.append(
      " : <input type='text' name='code' id='id_code' placeholder='7KQ3PA' minlength=6 "
      "maxlength=6 size=6><br><br> <a class=submit_button href=# onclick='sendRequest2();'>");
  append_escaped_text(page, confirm.pick(language));
  page.append("</a>&nbsp;&nbsp;&nbsp;");
  page.append(cancel_link);
  append_escaped_text(page, cancel.pick(language));
  page.append("</a></form> <br><br>");
}

}  // namespace

void write_login_page(uint32_t handler, tcp_handler& connection) {
  const http_handler_state& state = handler_state(handler);
  page_buffer page(small_page_capacity);
  write_page_head(page);
  if (state.has_account)
    write_code_box(page, state.language, state);
  else
    write_login_forms(page, state.language, state);
  end_page(connection, handler, page, false);
}

}  // namespace tavrin
