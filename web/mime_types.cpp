/*
 * Chooses the content type of a reply from the extension of its path. The lookup takes the
 * extension text, then walks a constant table row by row and stops at the first row that matches
 * regardless of letter case. A path without a usable extension yields an empty text, which matches
 * no row and so falls through to the HTML default.
 */
#include "web/mime_types.h"

namespace tavrin {

// The size comes from mime_type_count in the header, so a new row needs that constant raised with
// it. Surplus rows do not compile; missing ones would leave null extension pointers for the lookup
// to compare.
const mime_type_row mime_type_table[mime_type_count] = {
    {"APK", "application/vnd.android.package-archive"},
    {"ASF", "video/x-ms-asf"},
    {"ASX", "video/x-ms-asf"},
    {"AU", "audio/basic"},
    {"SND", "audio/basic"},
    {"AVI", "video/x-msvideo"},
    {"BMP", "image/bmp"},
    {"CSS", "text/css"},
    {"CSV", "application/vnd.ms-excel"},
    {"XLS", "application/vnd.ms-excel"},
    {"DIF", "video/x-dv"},
    {"DV", "video/x-dv"},
    {"DOC", "application/msword"},
    {"EXE", "application/binary"},
    {"GIF", "image/gif"},
    {"GZ", "application/x-zip"},
    {"Z", "application/x-zip"},
    {"ZIP", "application/x-zip"},
    {"ICO", "image/x-icon"},
    {"JPE", "image/jpeg"},
    {"JPEG", "image/jpeg"},
    {"JFIF", "image/jpeg"},
    {"JIF", "image/jpeg"},
    {"JPG", "image/jpeg"},
    {"MP3", "audio/wav"},
    {"WAV", "audio/wav"},
    {"MP4", "video/mp4"},
    {"MPE", "video/mpeg"},
    {"MPEG", "video/mpeg"},
    {"MPG", "video/mpeg"},
    {"HTM", "text/html"},
    {"HTML", "text/html"},
    {"MID", "audio/mid"},
    {"MOV", "video/quicktime"},
    {"QT", "video/quicktime"},
    {"PDF", "application/pdf"},
    {"PNG", "image/png"},
    {"PPS", "application/vnd.ms-powerpoint"},
    {"PPT", "application/vnd.ms-powerpoint"},
    {"RA", "audio/x-pn-realaudio"},
    {"RAM", "audio/x-pn-realaudio"},
    {"RM", "audio/x-pn-realaudio"},
    {"RV", "video/vnd.rn-realvideo"},
    {"SWF", "application/x-shockwave-flash"},
    {"TIF", "image/tiff"},
    {"TIFF", "image/tiff"},
    {"TXT", "text/plain"},
    {"WMA", "audio/x-ms-wma"},
    {"WMV", "video/x-ms-wmv"},
};

std::string get_file_extension(str_desc path) {
  size_t dot = path.rfind('.');
  if (dot == str_desc::npos) return {};
  str_desc after = path.substr(dot + 1);
  // The last dot may belong to a directory: "/v1.2/list" leaves "2/list" after the dot, which is
  // no extension.
  if (after.find('/') != str_desc::npos) return {};
  return std::string(after.substr(0, 15));
}

const char* mime_type_for_path(str_desc path) {
  std::string extension = get_file_extension(path);
  for (const mime_type_row& row : mime_type_table)
    if (equal_folded(extension, row.extension)) return row.content_type;
  return "text/html";
}

}  // namespace tavrin
