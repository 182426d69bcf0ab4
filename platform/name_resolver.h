// platform/name_resolver.h: host names to addresses.
// resolve_host_name asks the system resolver (getaddrinfo, no service, no
// hints) and returns every IPv4 and IPv6 answer in the order given, IPv4
// answers IPv4-mapped, other families skipped, repeats kept. The name is used
// up to its first zero byte. An empty list is the only failure report.
// Any thread may call it; it blocks while the resolver works.
#pragma once
#include <string_view>
#include <vector>

#include "platform/net_address.h"

namespace tavrin {

std::vector<net_address> resolve_host_name(std::string_view name);

}  // namespace tavrin
