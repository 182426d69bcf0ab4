// tests/meshio/xml_dump.h: a whole XML document through the pull reader as
// one line of text: name[attribute=value,...](children)="value", top-level
// elements separated by spaces, "(none)" without any, or "error: " and the
// reader's message.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "meshio/xml_reader.h"

namespace tavrin {

inline int dump_xml_element(xml_reader& r, std::string_view name, std::string& out) {
  out += name;
  std::string attributes;
  for (;;) {
    std::vector<char> n(5000), v(5000);
    const int rc = get_xml_attribute(r, n, v);
    if (rc < 0) return -1;
    if (rc == 1) break;
    attributes += (attributes.empty() ? "" : ",") + std::string(xml_buffer_text(n)) + "=" +
                  std::string(xml_buffer_text(v));
  }
  if (!attributes.empty()) out += "[" + attributes + "]";
  std::string children;
  for (;;) {
    std::vector<char> child(5000);
    const int rc = get_xml_element(r, child);
    if (rc < 0) return -1;
    if (rc == 1) break;
    if (!children.empty()) children += " ";
    if (dump_xml_element(r, xml_buffer_text(child), children) < 0) return -1;
  }
  if (!children.empty()) out += "(" + children + ")";
  std::string value;
  if (get_xml_end_element(r, value) < 0) return -1;
  out += "=\"" + value + "\"";
  return 0;
}

inline std::string dump_xml_document(xml_reader& r) {
  std::string out;
  for (;;) {
    char name[5000];
    const int rc = get_xml_element(r, name);
    if (rc == 1) break;
    if (rc < 0 || dump_xml_element(r, xml_buffer_text(name), (out.empty() ? out : out += " ")) < 0) {
      char error[100];
      get_xml_error(r, error);
      close_xml_file(r);
      return "error: " + std::string(xml_buffer_text(error));
    }
  }
  close_xml_file(r);
  return out.empty() ? "(none)" : out;
}

inline std::string dump_xml_memory(std::string_view text) {
  auto r = std::make_unique<xml_reader>();
  open_xml_memory(*r, text);
  return dump_xml_document(*r);
}

inline std::string dump_xml_file(const std::string& path) {
  auto r = std::make_unique<xml_reader>();
  if (open_xml_file(*r, path) < 0) {
    // The reader stays closed; its message is the one it recorded.
    return "error: line 0 col 0 : " + std::string(r->error_text);
  }
  return dump_xml_document(*r);
}

}  // namespace tavrin
