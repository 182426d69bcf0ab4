// images/jpeg_library.h: what the JPEG glue needs around the system's libjpeg
// (the classic 6b interface, library version 62).
//
// The library reports a failure by calling its error manager's exit routine.
// Our manager brings control back to the guarded call instead (jpeg_guarded
// returns false), so that every failure becomes a result code and the
// compressor or decompressor can still be destroyed. Messages are dropped and
// warnings counted; a trap marked strict also treats a warning of corrupt
// data (a bad code, a premature end, extraneous bytes, a bad scan sequence)
// as a failure, at the moment the library reports it. Calls made through
// jpeg_guarded must not create C++ objects with destructors in the frames a
// failure jumps over.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

namespace tavrin {

constexpr int jpeg_library_version = 62;
constexpr size_t jpeg_stream_buffer_size = 4096;

struct jpeg_failure_trap {
  jpeg_error_mgr manager;  // first, so the library's err pointer finds the trap
  std::jmp_buf jump;
  bool strict = false;
};

// Makes `trap` the error manager of a record about to be created.
jpeg_error_mgr* install_failure_trap(jpeg_failure_trap& trap);

template <class Call>
bool jpeg_guarded(jpeg_failure_trap& trap, Call&& call) {
  if (setjmp(trap.jump) != 0) return false;
  call();
  return true;
}

}  // namespace tavrin
