#include "database/tracked_write.h"

#include <cstring>

#include "database/block_checksum.h"
#include "database/block_io.h"

namespace tavrin {

int write_tracked_block(open_database& db, int64_t block_number, const uint8_t data[512]) {
  if (db.backup && db.copy_before_write) db.copy_before_write(db.backup, db.file, block_number);
  db.wrote_blocks = true;
  int rc = write_db_block(db.file, block_number, data);
  if (rc == 0 && find_committed_block(db.committed, block_number)) {
    uint8_t stored[db_block_size];
    std::memcpy(stored, data, db_block_size);
    store_block_checksum(block_number, stored);
    update_committed_block(db.committed, block_number, stored);
  }
  return rc;
}

}  // namespace tavrin
