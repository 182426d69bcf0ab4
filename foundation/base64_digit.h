// foundation/base64_digit.h: the value of one base64 digit (the standard
// alphabet, as HTTP authorisation headers and data URIs write it).
#pragma once

namespace tavrin {

// 0..63, or -1 for a byte that is not a base64 digit ('=' included).
inline int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace tavrin
