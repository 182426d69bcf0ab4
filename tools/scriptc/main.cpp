// scriptc: compiles one script file and prints its error line or the
// listing of its code image. The file is UTF-16 when it starts with a
// byte order mark (either order), otherwise UTF-8.
//   scriptc <file>        exit status 0 compiled, 1 compile error, 2 usage
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/file.h"
#include "script/compiler/compiler.h"
#include "script/compiler/image_listing.h"

namespace {

std::u16string from_utf16(const std::string& bytes, bool big_endian) {
  std::u16string out;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    out.push_back(static_cast<char16_t>(big_endian ? a << 8 | b : b << 8 | a));
  }
  return out;
}

std::u16string decode(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return from_utf16(bytes, false);
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    return from_utf16(bytes, true);
  }
  return tavrin::utf8_to_utf16(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scriptc <script file>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "scriptc: cannot open %s\n", argv[1]);
    return 2;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string source = decode(bytes);
  source.push_back(0);
  char error_line[tavrin::script::compile_error_line_size];
  std::unique_ptr<tavrin::script::compiled_script> image;
  if (tavrin::script::compile_script(source, error_line, nullptr, 0, nullptr, &image) != 0) {
    std::fputs(error_line, stdout);
    return 1;
  }
  std::fputs(tavrin::script::list_image(image->bytes).c_str(), stdout);
  return 0;
}
