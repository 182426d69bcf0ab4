// libFuzzer target: any bytes through the XML reader (every element,
// attribute and value pulled) and through COLLADA reading and conversion
// over memory. Nothing may crash, hang or trip a sanitizer; a refused
// document must come with an error text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "meshio/collada_import.h"
#include "meshio/xml_reader.h"

namespace tavrin {
// The target links the sources it needs alone; a program error is a finding.
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
}  // namespace tavrin

namespace {

void pull_every_element(std::string_view bytes) {
  using namespace tavrin;
  auto r = std::make_unique<xml_reader>();
  open_xml_memory(*r, bytes);
  char name[64], value[64];
  for (;;) {
    const int rc = get_xml_element(*r, name);
    if (rc < 0) break;
    if (rc == 0) {
      while (get_xml_attribute(*r, name, value) == 0) {
      }
      continue;
    }
    if (r->elements.empty()) break;
    std::string text;
    if (get_xml_end_element(*r, text) < 0) break;
  }
  char error[100];
  get_xml_error(*r, error);
  close_xml_file(*r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrin;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pull_every_element(bytes);
  collada_document d;
  std::string error;
  if (load_collada_memory(d, bytes, error) < 0) {
    if (error.empty()) std::abort();
    return 0;
  }
  auto model = std::make_unique<collada_model>();
  if (convert_collada_document(error, *model, d) < 0 && error.empty()) std::abort();
  return 0;
}
