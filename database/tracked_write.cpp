#include "database/tracked_write.h"

#include "database/block_io.h"

namespace tavrin {

int write_tracked_block(open_database& db, int64_t block_number, const uint8_t data[512]) {
  if (db.backup && db.copy_before_write) db.copy_before_write(db.backup, db.file, block_number);
  return write_db_block(db.file, block_number, data);
}

}  // namespace tavrin
