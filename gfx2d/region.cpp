/*
 * Does set arithmetic on pixels held as a list of rectangles that never overlap, which is what
 * lets area be a plain sum. Union and exclusion cut rectangles apart with subtract_rect, while
 * intersection keeps the overlap of each pair. Results are built in a separate vector and then
 * swapped in or appended. Neighbouring rectangles are not merged, so the list can grow with
 * repeated edits.
 */
#include "gfx2d/region.h"

#include <algorithm>

namespace tavrin {

rect intersect_rects(const rect& a, const rect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

namespace {

// The parts of `a` outside `cut`: up to four rectangles (a band above, one
// below, and the left and right pieces of the middle band).
void subtract_rect(const rect& a, const rect& cut, std::vector<rect>& out) {
  rect overlap = intersect_rects(a, cut);
  if (overlap.empty()) {
    out.push_back(a);
    return;
  }
  // Cutting {2,3,5,6} from {0,0,10,10} gives {0,0,10,3}, {0,6,10,10}, {0,3,2,6} and {5,3,10,6}; a
  // cut that reaches an edge leaves that piece empty.
  const rect pieces[4] = {
      {a.left, a.top, a.right, overlap.top},
      {a.left, overlap.bottom, a.right, a.bottom},
      {a.left, overlap.top, overlap.left, overlap.bottom},
      {overlap.right, overlap.top, a.right, overlap.bottom},
  };
  for (const rect& piece : pieces) {
    if (!piece.empty()) out.push_back(piece);
  }
}

}  // namespace

// Does not look for overlap, so it suits only an empty list, as in the constructor; later
// additions go through unite.
void region::add(const rect& r) {
  if (!r.empty()) rects_.push_back(r);
}

bool region::contains(int32_t x, int32_t y) const {
  for (const rect& r : rects_) {
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  }
  return false;
}

int64_t region::area() const {
  int64_t total = 0;
  // The width is widened before the multiplication, so 65536 x 65536 gives 4294967296 instead of
  // overflowing 32 bits.
  for (const rect& r : rects_) total += int64_t(r.right - r.left) * (r.bottom - r.top);
  return total;
}

rect region::bounds() const {
  if (rects_.empty()) return {};
  // Starting from a default rectangle would pull the origin into the bounds.
  rect b = rects_.front();
  for (const rect& r : rects_) {
    b = {std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right),
         std::max(b.bottom, r.bottom)};
  }
  return b;
}

void region::unite(const rect& r) {
  if (r.empty()) return;
  // The new rectangle less what the region already holds keeps the list disjoint.
  std::vector<rect> pieces{r};
  for (const rect& held : rects_) {
    std::vector<rect> rest;
    for (const rect& piece : pieces) subtract_rect(piece, held, rest);
    pieces.swap(rest);
  }
  rects_.insert(rects_.end(), pieces.begin(), pieces.end());
}

void region::unite(const region& other) {
  for (const rect& r : other.rects_) unite(r);
}

void region::intersect(const rect& r) {
  std::vector<rect> kept;
  for (const rect& held : rects_) {
    rect overlap = intersect_rects(held, r);
    if (!overlap.empty()) kept.push_back(overlap);
  }
  rects_.swap(kept);
}

// Both lists are disjoint, so the overlaps of their pairs are disjoint too and need no further
// cutting.
void region::intersect(const region& other) {
  std::vector<rect> kept;
  for (const rect& held : rects_) {
    for (const rect& r : other.rects_) {
      rect overlap = intersect_rects(held, r);
      if (!overlap.empty()) kept.push_back(overlap);
    }
  }
  rects_.swap(kept);
}

void region::exclude(const rect& r) {
  if (r.empty()) return;
  std::vector<rect> kept;
  for (const rect& held : rects_) subtract_rect(held, r, kept);
  rects_.swap(kept);
}

void region::exclude(const region& other) {
  for (const rect& r : other.rects_) exclude(r);
}

}  // namespace tavrin
