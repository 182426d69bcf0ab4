/*
 * Maps, releases, advises on and inspects memory in whole pages through the Linux calls. Reserving
 * a large region maps extra address space and picks a 2 MiB boundary inside it, so that the
 * large-page advice can take effect. Advising, populating and counting accept any address range
 * and round it, inwards for large pages and outwards for the others. No sizes are recorded, so the
 * caller must keep the size of a region to release it.
 */
#include "platform/reserved_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace tavrin {

namespace {

constexpr size_t large_page = size_t(2) << 20;

void* map_anonymous(size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// The whole pages that hold [start, start + size): first address and length.
struct page_span {
  uintptr_t first = 0;
  size_t length = 0;
};

page_span pages_of(const void* start, size_t size) {
  const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(start);
  if (!start || size == 0 || first > UINTPTR_MAX - size - page) return {};
  // Rounds the start down and the end up: with 4096-byte pages, start 5000 and size 4000 give 4096
  // to 12288, two pages.
  const uintptr_t begin = first / page * page;
  const uintptr_t end = (first + size + page - 1) / page * page;
  return {begin, size_t(end - begin)};
}

}  // namespace

void* reserve_memory(size_t size, memory_pages pages) {
  if (size == 0) return nullptr;
  if (size < large_page || pages == memory_pages::small) return map_anonymous(size);
  // Map one large page more and trim both ends to an aligned region.
  uint8_t* mapped = static_cast<uint8_t*>(map_anonymous(size + large_page));
  if (!mapped) return nullptr;
  const uintptr_t address = reinterpret_cast<uintptr_t>(mapped);
  // The outer remainder makes the skip zero for an address that is already aligned. An address of
  // 5 MiB skips 1 MiB and the region starts at 6 MiB.
  uint8_t* region = mapped + ((large_page - address % large_page) % large_page);
  if (region > mapped) ::munmap(mapped, size_t(region - mapped));
  uint8_t* end = region + size;
  const size_t tail = size_t(mapped + size + large_page - end);
  if (tail > 0) ::munmap(end, tail);
  ::madvise(region, size, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
  return region;
}

void release_memory(void* region, size_t size) {
  if (region) ::munmap(region, size);
}

void advise_large_pages(void* start, size_t size) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(start);
  if (!start || size < large_page || first > UINTPTR_MAX - size) return;
  // Rounds inwards so that neighbouring memory gets no advice: 3 MiB starting at 1 MiB gives 2 to
  // 4 MiB, one large page. A block can exceed 2 MiB and still hold no whole aligned page.
  const uintptr_t begin = (first + large_page - 1) / large_page * large_page;
  const uintptr_t end = (first + size) / large_page * large_page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), size_t(end - begin), MADV_HUGEPAGE);
}

bool populate_pages(void* start, size_t size) {
  const page_span span = pages_of(start, size);
  if (span.length == 0) return true;
  // Advice only: an older system refuses it and the pages fault as usual.
  return ::madvise(reinterpret_cast<void*>(span.first), span.length, MADV_POPULATE_WRITE) == 0;
}

size_t resident_pages(const void* start, size_t size) {
  const page_span span = pages_of(start, size);
  if (span.length == 0) return 0;
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in_memory(span.length / page);
  // Needs a page-aligned start and one result byte per page. A failure, such as a range that is
  // not fully mapped, counts as zero pages.
  if (::mincore(reinterpret_cast<void*>(span.first), span.length, in_memory.data()) != 0) return 0;
  size_t count = 0;
  // Only the lowest bit tells whether the page is in memory.
  for (unsigned char flags : in_memory) count += flags & 1;
  return count;
}

}  // namespace tavrin
