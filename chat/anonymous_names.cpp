/*
 * Picks a constant name by session number: session 10 gives 10 % 8 = 2, Anonymous One, and
 * sessions eight apart share a name.
 */
#include "chat/anonymous_names.h"

#include <array>

namespace tavrin {

std::u16string_view anonymous_name(uint16_t session) {
  static constexpr std::array<std::u16string_view, 8> names{
      u"Someone", u"Somebody", u"Anonymous One", u"Human being",
      u"Another One", u"Nobody", u"A Person", u"Unspecified Person"};
  return names[session % 8];
}

}  // namespace tavrin
