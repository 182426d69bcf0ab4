// server/core/ban_flags.h: the ban flags of a logged-in session, read and
// written as one atomic 32-bit value (the ban list's refresh writes them
// from another thread without a lock).
//
//   1  the installation is refused
//   2  its chat and pictures reach only its own installation and the
//      administrators
//   4  it hears and sees only its own installation (and views no webcam)
//   8  its skins are shown to nobody else
//  16  its attachments are shown to nobody else
#pragma once
#include <atomic>
#include <cstdint>

#include "server/core/sessions.h"

namespace tavrin {

constexpr uint32_t ban_refused = 1, ban_withholds_own = 2, ban_withholds_others = 4;
constexpr uint32_t ban_hides_skins = 8, ban_hides_attachments = 16;

inline std::atomic_ref<uint32_t> ban_flags_ref(uint32_t session) {
  return std::atomic_ref<uint32_t>(
      *reinterpret_cast<uint32_t*>(session_of(session).at(session_ban_flags)));
}
inline uint32_t read_ban_flags(uint32_t session) {
  return ban_flags_ref(session).load(std::memory_order_relaxed);
}
inline void write_ban_flags(uint32_t session, uint32_t flags) {
  ban_flags_ref(session).store(flags, std::memory_order_relaxed);
}

}  // namespace tavrin
