// inventory/parameters_record.h: records of the PARAMETERS table read and
// written whole by their number. A failure other than a missing record is a
// program error naming the caller and the record.
#pragma once
#include <cstdint>

#include "inventory/layout_parameters.h"

namespace tavrin {

using parameters_row_bytes = uint8_t[parameters_row::size];

// Clears the row and keys it with the record number.
void key_parameters_row(parameters_row_bytes& row, uint32_t nr);

// Reads record nr into the row: false when there is no such record.
bool read_parameters_record(uint32_t nr, parameters_row_bytes& row, const char* caller);

// Adds the row as a new record.
void insert_parameters_record(const parameters_row_bytes& row, const char* caller);

// Replaces the record, adding it when there is none.
void write_parameters_record(const parameters_row_bytes& row, const char* caller);

}  // namespace tavrin
