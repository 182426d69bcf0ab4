// platform/name_resolver.h: host names to addresses.
// resolve_host_name asks the system resolver (getaddrinfo, no service, no
// hints) and returns every IPv4 and IPv6 answer in the order given, IPv4
// answers IPv4-mapped, other families skipped, repeats kept. The name is used
// up to its first zero byte. An empty list is the only failure report.
// Any thread may call it; it blocks while the resolver works.
// parse_numeric_address reads an address written in numbers only (IPv4
// dotted quad, or IPv6 text), IPv4 IPv4-mapped; false for anything else,
// host names included. It never asks the resolver.
#pragma once
#include <string_view>
#include <vector>

#include "platform/net_address.h"

namespace tavrin {

std::vector<net_address> resolve_host_name(std::string_view name);
bool parse_numeric_address(std::string_view text, net_address& out);

}  // namespace tavrin
