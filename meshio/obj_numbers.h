// meshio/obj_numbers.h: the numbers of the OBJ text and the rounding
// of texture coordinates before they are shared.
//
// Every number is formatted without the locale: the same bytes whatever
// the process's locale.
#pragma once
#include <cstdint>
#include <string>

#include "meshio/export_text_file.h"

namespace tavrin {

// The nearest multiple of 0.00001 (ties to even), as a float.
float quantize_uv_coordinate(float x);

// " " then the value / 100000 as "%d.%05d" with trailing zeros removed but
// one digit kept, after a minus sign when negative: 150000 gives " 1.5".
void append_obj_fixed_number(std::string& out, int64_t value);
void write_obj_fixed_number(export_text_file& file, int64_t value);
// " " then "%f" with trailing zeros removed but one digit kept: " 0.5".
void append_obj_float_number(std::string& out, double value);
void write_obj_float_number(export_text_file& file, double value);

// "%f": six digits after the point, locale-free.
void append_fixed6(std::string& out, double value);
// "%.9g", locale-free.
void append_general9(std::string& out, double value);
void append_decimal(std::string& out, int64_t value);

}  // namespace tavrin
