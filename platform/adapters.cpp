// The adapter list from three rtnetlink dumps (links, addresses, routes) on one socket, each link's kind from
// sysfs, and udev's model name for links backed by a device.

#include "platform/adapters.hpp"

#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <libudev.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace platform {
namespace {

// A dump that a change of the tables interrupted is read again, whole, this many times at most.
constexpr int kTries = 5;
// Large enough that the kernel never truncates one message of a dump.
constexpr std::size_t kReceiveSize = 32768;

// One link's facts as the three dumps fill them in. The raw hardware type, flags and operstate
// wait until adapter_list converts them, and hardware_address lets read_address test addresses
// built from it.
struct Link {
  Adapter adapter;
  std::uint16_t hardware_type = 0;
  unsigned flags = 0;
  std::uint8_t operstate = IF_OPER_UNKNOWN;
  std::vector<std::uint8_t> hardware_address;
};

using Links = std::vector<Link>;

// Linear search by index; nullptr when an address or route names an index that the link dump did
// not return, and the caller then drops that record.
Link* find_link(Links& links, std::uint32_t index) {
  auto it = std::ranges::find(links, index, [](const Link& l) { return l.adapter.index; });
  return it == links.end() ? nullptr : &*it;
}

// The attributes of one message by type; a type above the table's end is not read.
struct Attributes {
  // 64 slots; the static_assert makes sure every attribute type of the three message kinds has
  // one.
  static constexpr std::size_t N = 64;
  static_assert(IFLA_MAX < N && IFA_MAX < N && RTA_MAX < N);
  std::array<const nlattr*, N> at{};

  // libmnl parse callback: a repeated type overwrites the earlier one, and types of N or above are
  // skipped.
  static int collect(const nlattr* attribute, void* data) {
    auto& self = *static_cast<Attributes*>(data);
    const auto type = mnl_attr_get_type(attribute);
    if (type < N) self.at[type] = attribute;
    return MNL_CB_OK;
  }
  // Null when the attribute is absent or fails libmnl's check for kind, so callers keep their
  // defaults.
  const nlattr* get(std::size_t type, mnl_attr_data_type kind) const {
    const nlattr* a = at[type];
    return a && mnl_attr_validate(a, kind) >= 0 ? a : nullptr;
  }
  // Checks only that the payload is at least size bytes, for attributes that carry a struct.
  const nlattr* get_sized(std::size_t type, std::size_t size) const {
    const nlattr* a = at[type];
    return a && mnl_attr_get_payload_len(a) >= size ? a : nullptr;
  }
};

// The payload must be exactly 4 bytes for AF_INET and 16 otherwise; any other length or a null
// attribute gives nullopt.
std::optional<IpBytes> ip_from(int family, const nlattr* attribute) {
  if (!attribute) return std::nullopt;
  const std::size_t size = family == AF_INET ? 4 : 16;
  if (mnl_attr_get_payload_len(attribute) != size) return std::nullopt;
  IpBytes ip{family, {}};
  std::memcpy(ip.bytes.data(), mnl_attr_get_payload(attribute), size);
  return ip;
}

void read_link(const nlmsghdr* message, Links& links) {
  const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
  Attributes a;
  mnl_attr_parse(message, sizeof(*info), &Attributes::collect, &a);
  Link link;
  link.adapter.index = static_cast<std::uint32_t>(info->ifi_index);
  link.hardware_type = info->ifi_type;
  link.flags = info->ifi_flags;
  if (auto* name = a.get(IFLA_IFNAME, MNL_TYPE_NUL_STRING)) link.adapter.name = mnl_attr_get_str(name);
  if (auto* state = a.get(IFLA_OPERSTATE, MNL_TYPE_U8)) link.operstate = mnl_attr_get_u8(state);
  // Read unchecked, so any length is kept; only a six-byte address can match in from_link_address.
  if (auto* address = a.at[IFLA_ADDRESS]) {
    const auto* bytes = static_cast<const std::uint8_t*>(mnl_attr_get_payload(address));
    link.hardware_address.assign(bytes, bytes + mnl_attr_get_payload_len(address));
  }
  links.push_back(std::move(link));
}

void read_address(const nlmsghdr* message, Links& links) {
  const auto* info = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(message));
  // Only IPv4 and IPv6 addresses on links already listed are kept.
  if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6) return;
  Link* link = find_link(links, info->ifa_index);
  if (!link) return;
  Attributes a;
  mnl_attr_parse(message, sizeof(*info), &Attributes::collect, &a);
  // IFA_ADDRESS is the peer's on a point-to-point link; IFA_LOCAL, when present, is ours.
  auto ip = ip_from(info->ifa_family, a.at[IFA_LOCAL] ? a.at[IFA_LOCAL] : a.at[IFA_ADDRESS]);
  if (!ip) return;

  // proto starts at 0, and a 32-bit IFA_FLAGS replaces the header's 8-bit ifa_flags, which cannot
  // hold the higher flag bits.
  AddressFacts facts{*ip, info->ifa_prefixlen, info->ifa_flags, 0, link->hardware_address};
  if (auto* flags = a.get(IFA_FLAGS, MNL_TYPE_U32)) facts.flags = mnl_attr_get_u32(flags);
  if (auto* proto = a.get(IFA_PROTO, MNL_TYPE_U8)) facts.proto = mnl_attr_get_u8(proto);
  const auto origins = address_origins(facts);
  AdapterAddress address{*ip, info->ifa_prefixlen, origins.prefix, origins.suffix, origins.dad};
  // Lifetimes stay at AdapterAddress's defaults when the cache info is absent or too short.
  if (auto* cache = a.get_sized(IFA_CACHEINFO, sizeof(ifa_cacheinfo))) {
    const auto* times = static_cast<const ifa_cacheinfo*>(mnl_attr_get_payload(cache));
    address.valid = times->ifa_valid;
    address.preferred = times->ifa_prefered;
  }
  link->adapter.addresses.push_back(address);
}

// A next hop without RTA_GATEWAY, or on an unknown link, adds nothing.
void add_gateway(Links& links, int family, std::uint32_t index, const nlattr* gateway) {
  auto ip = ip_from(family, gateway);
  Link* link = find_link(links, index);
  if (ip && link) link->adapter.gateways.push_back(*ip);
}

// The next hops of the main table's default routes, each on its own link.
void read_route(const nlmsghdr* message, Links& links) {
  const auto* info = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(message));
  if (info->rtm_family != AF_INET && info->rtm_family != AF_INET6) return;
  // Keeps only default routes (destination length 0) of unicast type that are not cloned entries.
  if (info->rtm_dst_len != 0 || info->rtm_type != RTN_UNICAST || (info->rtm_flags & RTM_F_CLONED)) return;
  Attributes a;
  mnl_attr_parse(message, sizeof(*info), &Attributes::collect, &a);
  std::uint32_t table = info->rtm_table;
  // RTA_TABLE, when present, replaces rtm_table, whose 8 bits cannot hold larger table ids.
  if (auto* t = a.get(RTA_TABLE, MNL_TYPE_U32)) table = mnl_attr_get_u32(t);
  if (table != RT_TABLE_MAIN) return;

  // A single-path route names its link in RTA_OIF; a multipath route lists rtnexthop entries, each
  // followed by its own attributes, and one route can do both.
  if (auto* oif = a.get(RTA_OIF, MNL_TYPE_U32))
    add_gateway(links, info->rtm_family, mnl_attr_get_u32(oif), a.at[RTA_GATEWAY]);
  if (const nlattr* hops = a.at[RTA_MULTIPATH]) {
    const auto* hop = static_cast<const rtnexthop*>(mnl_attr_get_payload(hops));
    auto left = static_cast<int>(mnl_attr_get_payload_len(hops));
    // RTNH_OK checks that left still holds a whole entry; left shrinks by each entry's aligned
    // length.
    while (RTNH_OK(hop, left)) {
      Attributes h;
      mnl_attr_parse_payload(RTNH_DATA(hop), hop->rtnh_len - sizeof(*hop), &Attributes::collect, &h);
      add_gateway(links, info->rtm_family, static_cast<std::uint32_t>(hop->rtnh_ifindex), h.at[RTA_GATEWAY]);
      left -= RTNH_ALIGN(hop->rtnh_len);
      hop = RTNH_NEXT(hop);
    }
  }
}

struct SocketClose {
  void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};
using Socket = std::unique_ptr<mnl_socket, SocketClose>;

using Reader = void (*)(const nlmsghdr*, Links&);
// Carries the reader and the table through libmnl's void pointer into on_message.
struct DumpState {
  Reader read;
  Links* links;
};

// A C callback: nothing may escape it.
int on_message(const nlmsghdr* message, void* data) {
  auto& state = *static_cast<DumpState*>(data);
  try {
    state.read(message, *state.links);
    return MNL_CB_OK;
  } catch (...) {
    errno = ENOMEM;
    return MNL_CB_ERROR;
  }
}

template <class Header>
int dump(mnl_socket* socket, std::uint16_t type, std::uint32_t seq, Reader read, Links& links,
         std::vector<char>& buffer) {
  // Zeroed room for the netlink header and the aligned family header.
  std::array<char, MNL_NLMSG_HDRLEN + MNL_ALIGN(sizeof(Header))> request{};
  nlmsghdr* message = mnl_nlmsg_put_header(request.data());
  message->nlmsg_type = type;
  message->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message->nlmsg_seq = seq;
  auto* header = static_cast<Header*>(mnl_nlmsg_put_extra_header(message, sizeof(Header)));
  *reinterpret_cast<unsigned char*>(header) = AF_UNSPEC;  // every header starts with its family
  if (mnl_socket_sendto(socket, message, message->nlmsg_len) < 0) return errno;

  // mnl_cb_run checks each reply's sequence and port against these, so replies meant for another
  // request are not read.
  const unsigned portid = mnl_socket_get_portid(socket);
  DumpState state{read, &links};
  for (;;) {
    const ssize_t got = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
    if (got < 0) return errno;
    // MNL_CB_STOP marks the end of the dump and MNL_CB_OK asks for more, so the loop receives
    // again. libmnl reports a dump marked as interrupted as -1 with errno EINTR, and EIO stands in
    // when errno is 0.
    const int r = mnl_cb_run(buffer.data(), static_cast<std::size_t>(got), seq, portid, on_message, &state);
    if (r == MNL_CB_STOP) return 0;
    if (r < 0) return errno != 0 ? errno : EIO;
  }
}

// Links, then addresses and routes, which name their links by index. An error number on failure.
std::expected<Links, int> read_tables() {
  // One socket and one receive buffer serve all three dumps, numbered 1 to 3. Links are dumped
  // first because read_address and read_route look them up.
  Socket socket(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
  if (!socket) return std::unexpected(errno);
  if (mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) return std::unexpected(errno);
  std::vector<char> buffer(kReceiveSize);
  Links links;
  if (int e = dump<ifinfomsg>(socket.get(), RTM_GETLINK, 1, read_link, links, buffer))
    return std::unexpected(e);
  if (int e = dump<ifaddrmsg>(socket.get(), RTM_GETADDR, 2, read_address, links, buffer))
    return std::unexpected(e);
  if (int e = dump<rtmsg>(socket.get(), RTM_GETROUTE, 3, read_route, links, buffer))
    return std::unexpected(e);
  return links;
}

// One deleter overloaded for both udev handle types.
struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

bool exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

struct Sysfs {
  LinkFacts facts;
  bool device = false;  // backed by hardware, which udev may name
};

// facts start with only the hardware type, and wireless and wwan are false. A missing uevent
// leaves index empty, so the comparison fails and those defaults are returned. Example: link 3
// whose uevent says IFINDEX=7 belongs to another namespace's link of the same name and learns
// nothing from it.
Sysfs read_sysfs(const Link& link) {
  Sysfs out{{link.hardware_type}};
  const std::string folder = "/sys/class/net/" + link.adapter.name;
  std::string uevent;
  if (unique_fd fd(::open((folder + "/uevent").c_str(), O_RDONLY | O_CLOEXEC)); fd)
    read_all(fd.get(), uevent);
  std::string index, devtype;
  std::istringstream lines(uevent);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("IFINDEX=")) index = line.substr(8);
    if (line.starts_with("DEVTYPE=")) devtype = line.substr(8);
  }
  // sysfs shows the links of the namespace it was mounted in, which need not be this one.
  if (index != std::to_string(link.adapter.index)) return out;
  // Either directory marks a wireless link.
  out.facts.wireless = exists(folder + "/wireless") || exists(folder + "/phy80211");
  out.facts.wwan = devtype == "wwan";
  out.device = exists(folder + "/device");
  return out;
}

// udev's hardware database names the models of PCI and USB devices; a virtual link has none, and asking udev
// costs more than the rest of the list.
std::string model_name(udev* context, const std::string& name) {
  std::unique_ptr<udev_device, UdevUnref> device(
      context ? udev_device_new_from_subsystem_sysname(context, "net", name.c_str()) : nullptr);
  const char* model =
      device ? udev_device_get_property_value(device.get(), "ID_MODEL_FROM_DATABASE") : nullptr;
  return model ? model : "";
}

}  // namespace

// The whole read repeats up to kTries times, but only after EINTR; success or any other error
// stops at once. The initial unexpected(0) is always overwritten, since the loop runs at least
// once.
std::expected<std::vector<Adapter>, std::string> adapter_list() {
  std::expected<Links, int> links = std::unexpected(0);
  for (int tries = 0; tries < kTries; ++tries) {
    links = read_tables();
    if (links || links.error() != EINTR) break;
  }
  if (!links) return std::unexpected("netlink: could not list the adapters: " + os_error_text(links.error()));

  // Created on first need and then reused, so udev is never opened when no link has a device.
  std::unique_ptr<udev, UdevUnref> context;
  std::vector<Adapter> adapters;
  adapters.reserve(links->size());
  for (Link& link : *links) {
    const Sysfs sysfs = read_sysfs(link);
    if (sysfs.device) {
      if (!context) context.reset(udev_new());
      link.adapter.description = model_name(context.get(), link.adapter.name);
    }
    // The type comes from the sysfs facts, and the status from operstate and the link flags.
    link.adapter.type = interface_type(sysfs.facts);
    link.adapter.status = oper_status(link.operstate, link.flags);
    // Adapters come out in the order of the link dump.
    adapters.push_back(std::move(link.adapter));
  }
  return adapters;
}

}  // namespace platform
