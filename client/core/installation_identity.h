// client/core/installation_identity.h: the 16-byte identity of this
// installation, sent in every login response: 12 random bytes and their
// Adler-32 check value (u32, little-endian). It is made once and kept in
// two places: PARAMETERS record 99 of INVENTORY.DB {identity, reserved
// byte, zeros} and the user's file "serial" (16 bytes, mode 0600) in
// $XDG_CONFIG_HOME/tavrin/ (~/.config/tavrin/ when the variable is unset),
// so that a new or restored inventory takes the identity back.
//
// get_installation_identity, in one INVENTORY.DB transaction: the record's
// identity when present (written to the file again, so that a changed file
// is overwritten); else the file's identity when valid; else a new one,
// written to the file; then the record is inserted. File failures are
// silent (a file that cannot be read counts as absent, a failed write is
// ignored); database errors other than "not found" are program errors.
// Threads: the window thread (at login).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrin {

constexpr size_t installation_identity_size = 16;
using installation_identity = std::array<uint8_t, installation_identity_size>;

uint32_t serial_check_value(const uint8_t* twelve_bytes);
bool is_valid_serial(const uint8_t* value, size_t length);

// The path of the "serial" file ("" when no home folder is known).
std::string serial_file_path();
// True with a valid identity read from the file.
bool read_registry_serial(installation_identity& identity);
// Writes the file (and its folders) through a temporary file; false when it failed.
bool write_registry_serial(const installation_identity& identity);

void get_installation_identity(installation_identity& identity, uint8_t& reserved);

}  // namespace tavrin
