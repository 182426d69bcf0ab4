/*
 * Serves single emoticons as GIF files and a page on which a visitor picks one for the message
 * being written. Icons are cut from the sheet, encoded on first request and then taken from a
 * process-wide cache that a mutex guards. The picker page holds no pictures itself; it links to
 * the icon addresses by cell number, so the browser asks for each one separately.
 */
#include "web/emoticon_pages.h"

#include <memory>
#include <mutex>

#include "chat/text/emoticon_sheet.h"
#include "chat/text/emoticon_table.h"
#include "images/image_writer.h"
#include "tcpip/tcp_blocks.h"
#include "web/page_buffer.h"

namespace tavrin {

namespace {

constexpr uint32_t send_seconds = 6;
constexpr uint8_t see_through_grey = 62;
constexpr size_t picker_row_cells = 16;

// The encoded icons, one slot per cell of the sheet; a slot is filled once.
struct icon_cache {
  std::mutex lock;
  // An empty pointer means not encoded yet; a pointer to an empty vector means that encoding gave
  // nothing.
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> icons;
};

icon_cache& icons() {
  static icon_cache cache;
  return cache;
}

std::vector<uint8_t> encode_icon(uint32_t cell) {
  rgba_image picture;
  picture.pixels = emoticon_cell_pixels(int32_t(cell));
  if (picture.pixels.empty()) return {};
  picture.width = picture.height = uint32_t(emoticon_cell_side);
  // Pixels are four bytes, the fourth being alpha. Only an exact match of all three colour bytes
  // becomes transparent, so 62, 62, 63 stays visible.
  for (size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    uint8_t* p = &picture.pixels[i];
    if (p[0] == see_through_grey && p[1] == see_through_grey && p[2] == see_through_grey) p[3] = 0;
  }
  image_save_options options;
  options.format = image_format_gif;
  options.colours = 256;
  options.transparency = 1;
  std::optional<std::vector<uint8_t>> out;
  if (save_image(picture, options, out) != 0 || !out) return {};
  return std::move(*out);
}

// The script works in the window that opened the picker: it focuses oDiv, collapses the selection
// to its end, inserts the picture there and sets the caret behind it, so that several picks in a
// row line up in the order of the clicks.
constexpr char picker_head[] =
    "<!DOCTYPE html><head><script>"
    "function createFragment(htmlStr){"
    "var d=window.opener?window.opener.document:document;"
    "var frag=d.createDocumentFragment(),temp=d.createElement('div');"
    "temp.innerHTML=htmlStr;"
    "while(temp.firstChild){frag.appendChild(temp.firstChild);}"
    "return frag;}"
    "function ins(nr){"
    "var o=window.opener;if(!o)return;"
    "var e=o.document.getElementById('oDiv');if(e)e.focus();"
    "var s=o.getSelection();if(!s||s.rangeCount==0)return;"
    "var r=s.getRangeAt(0);r.collapse(false);"
    "var f=createFragment('<IMG src=/icon'+nr+'.gif class=emoticon>');"
    "var last=f.lastChild;r.insertNode(f);"
    "if(last){r.setStartAfter(last);r.collapse(true);}"
    "s.removeAllRanges();s.addRange(r);}"
    "</script></head><body><center><table border=0 cellspacing=0 cellpadding=0>";

}  // namespace

std::vector<uint8_t> emoticon_icon_gif(uint32_t cell) {
  int32_t cells = emoticon_sheet_cells();
  if (cells <= 0 || cell >= uint32_t(cells)) return {};
  icon_cache& cache = icons();
  std::lock_guard<std::mutex> guard(cache.lock);
  // Sizes the cache on first use, and drops the icons when the sheet's cell count has changed, so
  // that the index below stays in range.
  if (cache.icons.size() != size_t(cells)) cache.icons.assign(size_t(cells), nullptr);
  if (!cache.icons[cell]) cache.icons[cell] = std::make_shared<const std::vector<uint8_t>>(encode_icon(cell));
  // The bytes are copied while the lock is still held; the caller's copy does not depend on the
  // cache afterwards.
  return *cache.icons[cell];
}

void serve_emoticon_icon(tcp_handler& connection, uint32_t cell) {
  std::vector<uint8_t> gif = emoticon_icon_gif(cell);
  if (gif.empty()) return;
  CS_write(connection, str_desc(reinterpret_cast<const char*>(gif.data()), gif.size()), send_seconds);
}

void write_emoticon_picker(tcp_handler& connection) {
  page_buffer page(emoticon_page_capacity);
  page.append(picker_head);
  const emoticon_order& order = emoticon_picker_order();
  for (size_t i = 0; i < order.count; ++i) {
    // A new table row begins at entries 0, 16, 32 and so on; the HTML parser closes the row before
    // it.
    if (i % picker_row_cells == 0) page.append("<tr>");
    page.append_format("<td><a href=javascript:ins(%d)><img src=/icon%d.gif class=emoticon></a>",
                       int(order.cells[i]), int(order.cells[i]));
  }
  page.append("</table></center></body></html>");
  CS_write(connection, page.text(), send_seconds);
}

}  // namespace tavrin
