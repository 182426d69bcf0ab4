// scene/frame_budget.h: draining a queue of records within the frame's time
// budget, as the domain side and the objects in view both do once per frame.
#pragma once
#include <cstdint>
#include <deque>
#include <utility>

namespace tavrin {

// True once the time since the frame started exceeds the budget (all in
// milliseconds of the same clock); a missing reading never spends it.
inline bool frame_budget_spent(uint32_t (*now)(), uint32_t (*frame_start)(), uint32_t (*budget)()) {
  if (!now || !frame_start || !budget) return false;
  return now() - frame_start() > budget();
}

// Applies waiting records oldest first until the budget is spent; at least
// one record when any waits.
template <class Record, class Apply, class Spent>
void drain_within_budget(std::deque<Record>& waiting, Apply apply, Spent spent) {
  while (!waiting.empty()) {
    Record record = std::move(waiting.front());
    waiting.pop_front();
    apply(record);
    if (spent()) break;
  }
}

}  // namespace tavrin
