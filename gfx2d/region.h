// gfx2d/region.h: a set of pixels made of a list of non-overlapping
// rectangles, with union, intersection and exclusion. Paint contexts clip to
// one; painting a dialog excludes each control's rectangle as it goes.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

// Right and bottom are exclusive; a rectangle with right <= left or
// bottom <= top is empty.
struct rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const rect&) const = default;
};

inline rect rect_of_size(int32_t x, int32_t y, int32_t width, int32_t height) {
  return {x, y, x + width, y + height};
}

rect intersect_rects(const rect& a, const rect& b);

class region {
 public:
  region() = default;
  explicit region(const rect& r) { add(r); }

  const std::vector<rect>& rects() const { return rects_; }
  bool empty() const { return rects_.empty(); }
  bool contains(int32_t x, int32_t y) const;
  int64_t area() const;
  // The smallest rectangle holding the region (empty for an empty region).
  rect bounds() const;

  void unite(const rect& r);
  void unite(const region& other);
  void intersect(const rect& r);
  void intersect(const region& other);
  void exclude(const rect& r);
  void exclude(const region& other);

 private:
  void add(const rect& r);
  std::vector<rect> rects_;
};

}  // namespace tavrin
