// chat/picture_file.h: a picture file opened for decoding, as a drop of a
// file from the desktop reads it.
//
// open_picture_file zeroes the record, opens the file as its read stream,
// recognises the picture format and reads its header. On any failure the
// record is left closed and zeroed and the negative code returned (the file
// layer's for a file that cannot be opened, the decoder's otherwise).
// Afterwards the caller reads the picture through images/image_reader.h and
// closes it with close_image.
//
// Threads: the record belongs to the calling thread.
#pragma once
#include <cstdint>
#include <string_view>

#include "images/image_handle.h"

namespace tavrin {

int32_t open_picture_file(image_handle& record, std::string_view path);

}  // namespace tavrin
