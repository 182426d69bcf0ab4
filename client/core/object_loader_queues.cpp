/*
 * Builds byte records for the scene and keeps them in two queues until they are taken. A put
 * function chains record_writer calls, and the order of those calls is the record's layout; the
 * finished record is then pushed onto the domain or the object queue. Each queue has its own
 * mutex, so putting and taking may happen on different threads.
 */
#include "client/core/object_loader_queues.h"

#include <mutex>

#include "foundation/bytes.h"

namespace tavrin {

namespace {

class record_fifo {
 public:
  // The record arrives complete and is moved in, so the lock covers only the append.
  void push(loader_record record) {
    std::lock_guard<std::mutex> hold(mutex_);
    records_.push_back(std::move(record));
  }
  std::vector<loader_record> take() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<loader_record> taken;
    // The swap hands over the whole content at once, in the order it was pushed, and leaves the
    // queue empty.
    taken.swap(records_);
    return taken;
  }
  size_t size() {
    std::lock_guard<std::mutex> hold(mutex_);
    return records_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<loader_record> records_;  // guarded by mutex_
};

record_fifo domain_fifo, object_fifo;

// Appends to a record under construction; `size`, when known, is the whole
// record's, so that it is allocated once.
class record_writer {
 public:
  explicit record_writer(uint32_t kind, uint32_t size = 0) {
    record_.reserve(size);
    // The kind comes first in each record, which is where loader_record_kind looks for it.
    u32(kind);
  }
  record_writer& u32(uint32_t value) {
    uint8_t b[4];
    put_u32le(b, value);
    return bytes(b, 4);
  }
  record_writer& u16(uint16_t value) {
    uint8_t b[2];
    put_u16le(b, value);
    return bytes(b, 2);
  }
  record_writer& area(loader_area a) {
    record_.push_back(a.x);
    record_.push_back(a.y);
    return *this;
  }
  record_writer& byte(uint8_t value) {
    record_.push_back(value);
    return *this;
  }
  record_writer& bytes(const uint8_t* data, uint32_t size) {
    record_.insert(record_.end(), data, data + size);
    return *this;
  }
  // Moves the bytes out, so this must be the last call on a writer.
  loader_record done() { return std::move(record_); }

 private:
  loader_record record_;
};

}  // namespace

void put_domain_area_enters(loader_area area, uint32_t next_nr, const uint8_t short_info[9]) {
  // 4 bytes of kind, 2 of area, 4 of next_nr and 9 of short info: 19 bytes.
  domain_fifo.push(record_writer(domain_area_enters).area(area).u32(next_nr).bytes(short_info, 9).done());
}
void put_domain_area_objects_put(loader_area area) {
  domain_fifo.push(record_writer(domain_area_objects_put).area(area).done());
}
void put_domain_area_info_changed(loader_area area, const uint8_t short_info[9]) {
  domain_fifo.push(record_writer(domain_area_info_changed).area(area).bytes(short_info, 9).done());
}
void put_domain_objects_deleted(loader_area area, uint16_t first, uint16_t count) {
  // The layout is kind, area, first nr and count, 4 + 2 + 2 + 2 = 10 bytes.
  domain_fifo.push(record_writer(domain_objects_deleted).area(area).u16(first).u16(count).done());
}
void put_domain_one_object(const uint8_t page0[500], const uint8_t parts[32 * 96]) {
  // The size passed to the writer only reserves memory; the length comes from what is appended.
  domain_fifo.push(record_writer(domain_one_object, loader_record_at::shape_size)
                       .bytes(page0, loader_page0_size)
                       .bytes(parts, loader_parts_size)
                       .done());
}
void put_domain_area_leaves(loader_area area) {
  domain_fifo.push(record_writer(domain_area_leaves).area(area).done());
}

void put_object_area_enters(loader_area area, uint32_t next_nr, const uint8_t short_info[9]) {
  object_fifo.push(record_writer(object_area_enters).area(area).u32(next_nr).bytes(short_info, 9).done());
}
void put_object_area_info_changed(loader_area area, const uint8_t short_info[9]) {
  object_fifo.push(record_writer(object_area_info_changed).area(area).bytes(short_info, 9).done());
}
void put_object_domain_byte_changed(uint32_t kind, uint32_t domain_id, uint8_t value) {
  // The kind is the caller's choice here, so one function serves several byte changes. The record
  // is 4 + 4 + 1 = 9 bytes long.
  object_fifo.push(record_writer(kind).u32(domain_id).byte(value).done());
}
void put_object_objects_deleted(loader_area area, uint16_t first, uint16_t count) {
  object_fifo.push(record_writer(object_objects_deleted).area(area).u16(first).u16(count).done());
}
void put_object_one_object(const uint8_t page0[500], const uint8_t parts[32 * 96], const uint8_t oash[448]) {
  // The same start as the domain's object record, kind, page 0 and parts, with the OASh row added
  // at the end.
  object_fifo.push(record_writer(object_one_object, loader_record_at::object_size)
                       .bytes(page0, loader_page0_size)
                       .bytes(parts, loader_parts_size)
                       .bytes(oash, loader_oash_size)
                       .done());
}
void put_object_area_leaves(loader_area area) {
  object_fifo.push(record_writer(object_area_leaves).area(area).done());
}

std::vector<loader_record> take_domain_queue() { return domain_fifo.take(); }
std::vector<loader_record> take_object_queue() { return object_fifo.take(); }

// The two locks are taken one after the other, so with other threads at work the sum need not
// match a single moment.
size_t loader_records_queued() { return domain_fifo.size() + object_fifo.size(); }

uint32_t loader_record_kind(const loader_record& record) {
  // A record too short to hold a kind gives 0 and is not read.
  return record.size() >= 4 ? get_u32le(record.data()) : 0;
}

}  // namespace tavrin
