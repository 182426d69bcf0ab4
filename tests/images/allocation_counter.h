// Test-only: counts the bytes that operator new hands out on this thread
// while an allocation_count is alive (the test binary replaces the global
// operator new with a counting one).
#pragma once
#include <cstddef>

namespace tavrin::test {

class allocation_count {
 public:
  allocation_count();
  ~allocation_count();
  allocation_count(const allocation_count&) = delete;
  allocation_count& operator=(const allocation_count&) = delete;
  size_t bytes() const;
};

}  // namespace tavrin::test
