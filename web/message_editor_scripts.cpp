// The message editor's scripts. The palette has 17 rows of 16 cells: 256
// colours from a red-green-blue ramp brightened around one point, then a row
// of greys. The upload window posts to "uploadpicture.html" beside the
// editor, whose answer acts on the editor through its opener.
#include "web/message_editor_scripts.h"

#include "web/handler_state.h"
#include "web/page_pieces.h"

namespace tavrin {

namespace {

// These texts become script variables, because the functions that show them are fixed strings
// without a language.
const text_triple no_file_alert{"Veuillez s\xE9lectionner un fichier image",
                                "Please select an image file", "Bitte w\xE4hlen Sie eine Bilddatei"};
const text_triple upload_label{"Chargement Image", "Loading Image", "Bild laden"};
const text_triple upload_button{"Envoyer", "Send", "Senden"};
const text_triple link_prompt{"Entrez un lien", "Enter a link", "Link eingeben"};

// oDiv, oCol and the two font boxes are elements of the editor page, reached by id. exec2 gives
// the focus back to the text after a toolbar click. The colour functions expect six hex digits
// without '#', and hex2 pads to two digits, so 8 becomes "08".
const char editing_script[] =
    "function exec2(s,v){ document.execCommand(s,false,v); oDiv.focus(); }"
    "function exec(s){ exec2(s,null); }"
    "function SetFColor(color){ exec2('ForeColor','#'+color); }"
    "function SetBColor(color){ oCol.value='#'+color; "
    "oDiv.style.cssText='background-color:#'+color; }"
    "function hex2(n){ return (n<16?'0':'')+n.toString(16); }"
    "function SelectFontName(){ exec2('FontName',oFontName.value); }"
    "function SelectFontSize(){ exec2('FontSize',oFontSize.value); }";

// A cell number t splits into column x = t%16 and row y = t/16. The brightening d is 184 at column
// 6, row 12, and falls to 0 at a distance of 8. Cell 198 is that centre: 102, 51, 102 plus 184 is
// capped to 255, 235, 255, giving "ffebff". In the grey row, x = 7 gives 112 and x = 8 gives 143;
// the extra 15 lets the last cell reach 255.
const char palette_script[] =
    "function palette_color(t){ var x=t%16, y=Math.floor(t/16), r, g, b;"
    " if (t>=256) { r=g=b=16*x+(x>=8?15:0); }"
    " else { r=17*x; g=17*(15-y); b=Math.max(0,17*(y-x));"
    "  var d=Math.max(0,8-Math.floor(Math.sqrt((x-6)*(x-6)+(y-12)*(y-12))))*23;"
    "  r=Math.min(255,r+d); g=Math.min(255,g+d); b=Math.min(255,b+d); }"
    " return hex2(r)+hex2(g)+hex2(b); }"
    "function display_palette(action){"
    " var w=window.open('','','left=120,top=120,width=256,height=320');"
    " var h='<html><body style=\"margin:0;background-color:#c0c0c0\">"
    "<table align=center cellspacing=1 cellpadding=0>';"
    " for (var y=0;y<17;y++) { h+='<tr>'; for (var x=0;x<16;x++) {"
    "  var c=palette_color(y*16+x);"
    "  h+='<td id=c'+c+' style=\"width:14px;height:14px;background-color:#'+c+'\" "
    "onclick=\"opener.'+action+'(\\''+c+'\\');window.close();\"></td>'; }"
    "  h+='</tr>'; }"
    " w.document.write(h+'</table></body></html>'); w.document.close(); w.focus(); }";

// The selection is taken before the prompt opens, and one outside the editor is dropped, so the
// link is then appended at the end of the text. With nothing selected the address itself becomes
// the link text. The text is set through textContent, so markup characters in it are not parsed as
// HTML.
const char link_script[] =
    "function createFragment(htmlStr){ var frag=document.createDocumentFragment(),"
    " temp=document.createElement('div'); temp.innerHTML=htmlStr;"
    " while (temp.firstChild) frag.appendChild(temp.firstChild); return frag; }"
    "function addLink(){ var sel=window.getSelection();"
    " var rng=sel.rangeCount>0?sel.getRangeAt(0):null;"
    " if (rng!=null && !oDiv.contains(rng.commonAncestorContainer)) rng=null;"
    " var url=prompt(link_prompt_text+':','http://'); if (!url) return;"
    " var text=rng!=null?rng.toString():''; if (text=='') text=url;"
    " var frag=createFragment('<a target=_blank></a>'); var a=frag.firstChild;"
    " a.href=url; a.textContent=text;"
    " if (rng!=null) { rng.deleteContents(); rng.insertNode(frag); } else oDiv.appendChild(frag);"
    " oDiv.focus(); }";

// The window's page is written into a blank window, so the form names its
// action in full from the editor's address.
const char upload_script[] =
    "function load_image(side){"
    " var w=window.open('','','left=50,top=120,width=800,height=100');"
    " var action=new URL('uploadpicture.html',location.href).href;"
    " w.document.write('<html><head><link rel=stylesheet type=text/css href=/tavrin3.css>"
    "</head><body class=uploadpicture><form name=loadpic method=POST "
    "enctype=multipart/form-data action=\"'+action+'\">'+upload_label_text+' : "
    "<input type=file id=fn name=thefile maxlength=200 size=60> <a class=submit_button href=# "
    "onclick=\"if (document.loadpic.fn.value==\\'\\') alert(opener.no_file_text); "
    "else document.loadpic.submit(); return false;\">'+upload_button_text+'</a>"
    "<input type=hidden name=side value='+side+'></form></body></html>');"
    " w.document.close(); w.focus(); }";

// "var <name>='<escaped text>';"
void append_text_variable(page_buffer& page, const char* name, const text_triple& text,
                          uint32_t language) {
  // The name must be spelled exactly as the fixed scripts use it, since nothing else ties the two
  // together.
  page.append("var ");
  page.append(name);
  page.append("='");
  append_escaped_text(page, text.pick(language));
  page.append("';");
}

}  // namespace

// Writes bare script, so the caller must already have opened the script element and must close it
// afterwards, as write_prepare_submit does.
void write_editor_scripts(page_buffer& page, uint32_t handler) {
  const uint32_t language = handler_state(handler).language;
  // Declared with var at the top level, this becomes a property of the editor's window. The upload
  // window depends on that, as its button reads opener.no_file_text.
  append_text_variable(page, "no_file_text", no_file_alert, language);
  append_text_variable(page, "upload_label_text", upload_label, language);
  append_text_variable(page, "upload_button_text", upload_button, language);
  append_text_variable(page, "link_prompt_text", link_prompt, language);
  page.append(editing_script);
  // Relies on editing_script for hex2, and its cells call SetFColor or SetBColor through the
  // opener, so the two belong on the same page.
  page.append(palette_script);
  page.append(link_script);
  page.append(upload_script);
}

}  // namespace tavrin
