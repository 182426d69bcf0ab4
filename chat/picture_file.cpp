/*
 * Opens the file as the record's stream, then has the decoder recognise it, and undoes both when
 * either step fails.
 */
#include "chat/picture_file.h"

#include "images/byte_stream.h"
#include "images/image_reader.h"

namespace tavrin {

int32_t open_picture_file(image_handle& record, std::string_view path) {
  record = image_handle{};
  int32_t opened = open_file_stream(record.input, path);
  if (opened < 0) {
    record = image_handle{};
    return opened;
  }
  int32_t recognised = open_image(record);
  if (recognised < 0) {
    record.codec.reset();
    // Closed before the wipe below, which would lose the stream.
    if (byte_stream_is_open(record.input)) close_image_stream(record.input);
    record = image_handle{};
    return recognised;
  }
  return 0;
}

}  // namespace tavrin
