/*
 * Keeps the grid that says which domain holds each area around rented land, and how strongly.
 * Renting a free area floods its claim outward; ending a rental floods an erasure over the same
 * cells, and the holes are then filled from the rented cells still in reach. set_area_territory
 * picks the path, and start-up runs it once per rented row. Everything works on one shared grid,
 * so lookups must not run in the middle of a change.
 */
#include "server/world/territory_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/world/area_quotas.h"

namespace tavrin {

namespace {

territory_grid the_map;

// The byte casts wrap coordinates round the torus, so callers may pass x - 16 or y + 16 unreduced:
// x = -1 becomes 255.
territory_cell& cell_at(int x, int y) { return the_map[uint8_t(x) * 256u + uint8_t(y)]; }

struct pending_cell {
  int x, y;
  uint32_t strength;
};

// The four neighbours in the order the map's walks visit them.
constexpr int neighbour_dx[4] = {-1, 1, 0, 0};
constexpr int neighbour_dy[4] = {0, 0, -1, 1};

// Pushes the neighbours so that they come off the stack in walk order.
void push_neighbours(std::vector<pending_cell>& stack, const pending_cell& c) {
  for (int i = 3; i >= 0; --i)
    stack.push_back({c.x + neighbour_dx[i], c.y + neighbour_dy[i], c.strength - 1});
}

// Depth-first, in the order of a recursive walk.
void spread_territory(int x, int y, uint32_t domain_id, uint32_t strength) {
  std::vector<pending_cell> stack{{x, y, strength}};
  while (!stack.empty()) {
    pending_cell p = stack.back();
    stack.pop_back();
    territory_cell& c = cell_at(p.x, p.y);
    if (p.strength > c.strength) {
      c = {domain_id, p.strength};
    } else if (p.strength < c.strength || c.domain_id == domain_id) {
      // Stopping at an equal claim of the same domain keeps the walk from expanding again the
      // cells it already holds at this strength.
      continue;
    } else {
      c.domain_id = contested_domain;
    }
    if (p.strength >= 2) push_neighbours(stack, p);
  }
}

void clear_territory(int x, int y, uint32_t domain_id, uint32_t strength) {
  std::vector<pending_cell> stack{{x, y, strength}};
  while (!stack.empty()) {
    pending_cell p = stack.back();
    stack.pop_back();
    territory_cell& c = cell_at(p.x, p.y);
    if (c == territory_cell{} || c.strength > p.strength) continue;
    // The rental being removed gave this cell at least p.strength, so a weaker cell, or an equal
    // one held by another single domain, means that walk and map disagree.
    if (c.strength < p.strength ||
        (c.domain_id != contested_domain && c.domain_id != domain_id))
      program_error("clear_territory: the territory map is inconsistent");
    c = {};
    if (p.strength >= 2) push_neighbours(stack, p);
  }
}

// Calls visit(dx, dy) for the diamond of radius 16, dx outer, dy inner.
template <typename Visit>
void for_each_in_diamond(Visit visit) {
  const int r = int(territory_reach);
  for (int dx = -r; dx <= r; ++dx) {
    int span = r - std::abs(dx);
    for (int dy = -span; dy <= span; ++dy) visit(dx, dy);
  }
}

void recompute_territory_cell(int x, int y) {
  uint32_t best = 0, winner = 0;
  for_each_in_diamond([&](int dx, int dy) {
    const territory_cell& c = cell_at(x + dx, y + dy);
    // Only rented cells are sources, so values written to other cells earlier in the same pass
    // cannot influence this result.
    if (c.strength != rented_strength) return;
    uint32_t s = rented_strength - uint32_t(std::abs(dx) + std::abs(dy));
    if (s > best) {
      best = s;
      winner = c.domain_id;
    } else if (s == best && c.domain_id != winner) {
      // A tie is contested only until a nearer source appears: distances 5, 5 and 3 give strengths
      // 12, 12 and 14, and the last wins alone.
      winner = contested_domain;
    }
  });
  cell_at(x, y) = {winner, best};
}

void recompute_territory_region(int x, int y) {
  for_each_in_diamond([&](int dx, int dy) {
    if (cell_at(x + dx, y + dy).domain_id == 0) recompute_territory_cell(x + dx, y + dy);
  });
}

}  // namespace

territory_grid& territory_map() { return the_map; }

territory_cell territory_at(uint8_t x, uint8_t y) { return cell_at(x, y); }

void clear_territory_map() { the_map.fill({}); }

void build_territory_map() {
  server_transaction transaction;
  // Rented areas by rows (y) then columns (x).
  std::vector<std::pair<uint16_t, uint32_t>> rented;
  for_each_area_row([&](const uint8_t* row) {
    uint32_t domain_id = get_u32le(row + area_quota_domain_id);
    if (domain_id != 0)
      rented.push_back({uint16_t(row[area_quota_y] * 256u + row[area_quota_x]), domain_id});
  });
  std::sort(rented.begin(), rented.end());
  for (auto [order, domain_id] : rented)
    set_area_territory(make_area(uint8_t(order & 0xFF), uint8_t(order >> 8)), domain_id);
}

void set_area_territory(uint16_t area, uint32_t domain_id) {
  int x = area_x(area), y = area_y(area);
  territory_cell& c = cell_at(x, y);
  bool cleared = false;
  // A domain alone does not mark a rented area: a free area nearby has one too, but with a
  // strength below 17.
  if (c.domain_id != 0 && c.strength == rented_strength) {
    clear_territory(x, y, c.domain_id, rented_strength);
    cleared = true;
  }
  if (domain_id != 0 && cleared) {
    // The new owner goes in before the recomputation, so that it counts as a source there and its
    // own cell is left alone.
    c = {domain_id, rented_strength};
    recompute_territory_region(x, y);
  } else if (domain_id != 0) {
    spread_territory(x, y, domain_id, rented_strength);
  } else if (cleared) {
    recompute_territory_region(x, y);
  }
}

uint32_t territory_changes(uint16_t area, uint32_t domain_id,
                           uint8_t changed[2 * max_territory_changes]) {
  auto before = std::make_unique<territory_grid>(the_map);
  set_area_territory(area, domain_id);
  int x = area_x(area), y = area_y(area);
  uint32_t count = 0;
  for_each_in_diamond([&](int dx, int dy) {
    uint32_t n = uint8_t(x + dx) * 256u + uint8_t(y + dy);
    // Only domains are compared, so a cell whose strength alone changed is not reported.
    if ((*before)[n].domain_id == the_map[n].domain_id) return;
    changed[2 * count] = uint8_t(x + dx);
    changed[2 * count + 1] = uint8_t(y + dy);
    ++count;
  });
  return count;
}

uint32_t territory_domain_for_session(uint32_t session, uint16_t area) {
  int x = area_x(area), y = area_y(area);
  const territory_cell& c = cell_at(x, y);
  if (c.domain_id != contested_domain) return c.domain_id;
  const uint8_t* signature = session_of(session).at(session_signature);
  uint32_t chosen = 0;
  int best_rank = 0;
  bool found = false;
  for (int i = 0; i < 4; ++i) {
    const territory_cell& n = cell_at(x + neighbour_dx[i], y + neighbour_dy[i]);
    // One step nearer means one more strength: a contested cell of strength 15 looks only at
    // neighbours of strength 16. Contested neighbours are passed over, which can leave the answer
    // 0.
    if (n.domain_id == contested_domain || n.strength != c.strength + 1) continue;
    int rank = is_domain_member(signature, n.domain_id);
    // The first candidate is taken whatever its rank and later ones only on a higher rank, so ties
    // go to the earlier neighbour in walk order.
    if (!found || rank > best_rank) {
      chosen = n.domain_id;
      best_rank = rank;
      found = true;
    }
  }
  return chosen;
}

}  // namespace tavrin
