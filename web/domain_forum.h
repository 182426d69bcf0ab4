// web/domain_forum.h: the web server's forum as the world sees it: the
// panels, discussions and messages of a domain go when the domain goes.
//
// Called inside the caller's database transaction.
#pragma once
#include <cstdint>

namespace tavrin {

// Deletes the domain's panels, its discussions (with their authors'
// references) and its messages through the message cascade.
void delete_domain_forum(uint32_t domain_id);

}  // namespace tavrin
