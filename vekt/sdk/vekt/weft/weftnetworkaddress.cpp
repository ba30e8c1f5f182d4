// The address this node takes on the node network, chosen among the
// host's own.

#include "vekt/weft/weftnetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/weft/inline/network_core.h"
#include "vekt/weft/weftnames.h"

namespace vekt {

namespace {

using detail::g_net;
using detail::networkstate_t;

// Lists IPv4 and IPv6 addresses alike, in getifaddrs order; network_choose_local_address does the
// filtering, so a replacement provider need not filter either.
bool platform_addresses(void*, stringlist_t* addresses) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs may list an interface that has no address, with a null ifa_addr.
    if (!entry->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    int family = entry->ifa_addr->sa_family;
    const void* bytes = nullptr;
    if (family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if (family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
    // Other address families leave `bytes` null and are skipped.
    if (bytes && inet_ntop(family, bytes, text, sizeof text)) stringlist_append(addresses, strview_make(text));
  }
  freeifaddrs(list);
  return true;
}

// 169.254.0.0/16; the text is a dotted-decimal IPv4 address.
bool is_link_local(strview_t address) {
  static const strview_t prefix = strview_make("169.254.");
  return address.length > prefix.length && std::memcmp(address.text, prefix.text, prefix.length) == 0;
}

}  // namespace

bool network_choose_local_address(string_t* address) {
  networkstate_t& n = g_net;
  string_clear(address);
  stringlist_t list;
  stringlist_init(&list);
  // When the listing fails the loop is skipped, `address` stays empty and the result is false.
  bool listed = n.provider ? n.provider(n.provider_user, &list) : platform_addresses(nullptr, &list);
  bool fallback = false;
  for (uint64_t i = 0; listed && i < list.items.count; ++i) {
    strview_t candidate = list.items.data[i];
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_NETWORK, "Checking host address: %.*s", (int)candidate.length,
              candidate.text);
    if (!weft_address_is_ipv4(candidate) || strview_equal(candidate, strview_make("127.0.0.1"))) continue;
    if (!is_link_local(candidate)) {
      string_assign(address, candidate);
      fallback = false;
      break;
    }
    if (address->length == 0) {
      string_assign(address, candidate);
      fallback = true;
    }
  }
  stringlist_free(&list);
  if (fallback)
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK,
              "Local IP address indicates possible problem with network connectivity: %s", address->text);
  return address->length > 0;
}

// Takes effect at the next network_choose_local_address; `user` must stay valid for as long as
// `fn` is set.
void network_set_address_provider(network_addresses_fn fn, void* user) {
  g_net.provider = fn;
  g_net.provider_user = user;
}

}  // namespace vekt
