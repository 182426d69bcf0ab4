// gfx2d/canvas_text.h: text drawn into a picture through its canvas
// (images/canvas.h), with the pinned fonts of font.h.
//
// The text is drawn into a scratch surface that first receives the canvas
// pixels under the text's box, so it lands over what the picture holds; the
// visible part of the box (cut to the canvas clip) is then copied back with
// every pixel's alpha set to 255. Face names map to the pinned families
// through the face-name table (font_faces.h).
//
// Threads: any thread. Drawing and the one-entry font cache run under the
// canvas text lock; the caller's picture belongs to the caller.
#pragma once
#include <cstdint>
#include <string_view>

#include "gfx2d/font.h"
#include "images/canvas.h"

namespace tavrin {

// Draws `text` (8-bit, code page 1252, ending at its first NUL) in face
// `face`, cell height `height` and font_flag bits `flags`, with the box's
// left edge at x and its bottom row at y (both flipped and moved by the
// canvas origin first). Returns the text's width in pixels (an italic text
// is widened by an eighth of its height), 0 for an empty text or a height
// below 1 (nothing drawn), -1 when the scratch surface cannot be made.
int32_t canvas_draw_text(canvas& target, std::string_view text, std::string_view face, int32_t height, int32_t x,
                         int32_t y, uint32_t colour, int32_t flags);

// The cached font when face, height and flags equal the cached ones;
// otherwise the font for them, which replaces the cached one. Call under
// the canvas text lock (canvas_draw_text does).
font get_canvas_font(std::string_view face, int32_t height, int32_t flags);

}  // namespace tavrin
