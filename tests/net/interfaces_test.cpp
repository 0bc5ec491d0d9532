// The adapter list in a network namespace the test makes, compared whole, and on the host against ip's own
// reading of the same tables.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/event_loop.hpp"
#include "src/lib.hpp"
#include "src/net/interfaces.hpp"
#include "tests/support/eventually.hpp"

using shell::Json;

namespace {

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// A link whose name is not UTF-8; the answer decodes it lossily.
const std::string kBadName = "v\xff";

// What the answer holds for each link the test makes, indexes aside. Finite lifetimes are the ones given; the
// kernel counts them down.
Json expected_link(const std::string& name) {
  const auto address = [](const char* ip, int prefix, const char* origin, const char* suffix, const char* dad,
                          std::uint32_t valid, std::uint32_t preferred) {
    return Json{{"address", ip},
                {"prefix", prefix},
                {"flags", {std::string("prefix ") + origin, std::string("suffix ") + suffix, dad}},
                {"valid", valid},
                {"preferred", preferred}};
  };
  constexpr std::uint32_t forever = 4294967295;
  const auto link = [](const char* shown, const char* description, const char* kind, const char* status,
                       Json addresses, Json gateways) {
    return Json{{"name", shown},           {"description", description}, {"index", 0},
                {"flags", {kind, status}}, {"addresses", addresses},     {"gateways", gateways}};
  };
  if (name == "lo")
    return link("lo", "", "loopback", "up",
                {address("127.0.0.1", 8, "well-known", "well-known", "preferred", forever, forever),
                 address("::1", 128, "well-known", "well-known", "preferred", forever, forever)},
                Json::array());
  if (name == "d0")
    return link(
        "d0", "", "ethernet", "up",
        {address("192.0.2.20", 24, "dhcp", "dhcp", "preferred", 86400, 1800),
         address("2001:db8:3:0:11:22ff:fe33:4455", 64, "router-advertisement", "link-layer", "preferred",
                 7200, 3600),
         address("2001:db8:1::9", 128, "dhcp", "dhcp", "preferred", 3600, 600),
         address("2001:db8::5", 64, "manual", "manual", "deprecated", forever, 0),
         address("fe80::11:22ff:fe33:4455", 64, "well-known", "link-layer", "preferred", forever, forever)},
        {"192.0.2.1", "fe80::1"});
  if (name == "v0")
    return link("v0", "", "ethernet", "lower-layer-down",
                {address("198.51.100.2", 24, "manual", "manual", "preferred", forever, forever),
                 address("2001:db8:2::1", 64, "manual", "manual", "tentative", forever, forever)},
                {"198.51.100.1"});
  if (name == kBadName) return link("v\uFFFD", "", "ethernet", "down", Json::array(), Json::array());
  if (name == "t0")
    return link("t0", "", "tunnel", "down",
                {address("203.0.113.5", 32, "manual", "manual", "preferred", forever, forever)},
                Json::array());
  return nullptr;
}

class AdapterNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_ = "qmif-" + std::to_string(::getpid());
    if (!run("ip netns add " + ns_)) GTEST_SKIP() << "can't make a network namespace here (needs root)";
    made_ = true;
    // An Ethernet-type link that never runs duplicate detection: dummy where the kernel has it, else ifb.
    const std::string base = "ip -n " + ns_ + " ";
    if (!run(base + "link add d0 address 02:11:22:33:44:55 type dummy") &&
        !run(base + "link add d0 address 02:11:22:33:44:55 type ifb"))
      GTEST_SKIP() << "this kernel makes neither dummy nor ifb links";
    if (!run(base + "tuntap add mode tun t0")) GTEST_SKIP() << "this system makes no tun links";
    const std::vector<std::string> steps = {
        "link set lo up",
        "link set d0 up",
        "addr add 192.0.2.20/24 dev d0 valid_lft 86400 preferred_lft 1800",
        "addr add 2001:db8::5/64 dev d0 preferred_lft 0",
        "addr add 2001:db8:1::9/128 dev d0 valid_lft 3600 preferred_lft 600",
        "addr add 2001:db8:3::11:22ff:fe33:4455/64 dev d0 valid_lft 7200 preferred_lft 3600",
        // No carrier: the peer stays down, so duplicate detection never starts.
        "link add v0 type veth peer name '" + kBadName + "'",
        "link set v0 up",
        "addr add 198.51.100.2/24 dev v0",
        "addr add 2001:db8:2::1/64 dev v0",
        "link set t0 up",
        "addr add 203.0.113.5 peer 203.0.113.6/32 dev t0",
        "route add default nexthop via 192.0.2.1 dev d0 nexthop via 198.51.100.1 dev v0",
        "-6 route add default via fe80::1 dev d0",
        // Neither a default route nor in the main table: no gateway.
        "route add 203.0.113.0/24 via 192.0.2.1",
        "route add default via 192.0.2.254 table 100",
    };
    for (const auto& step : steps) ASSERT_TRUE(run(base + step)) << step;
  }
  void TearDown() override {
    if (made_) run("ip netns del " + ns_);
  }

  // The namespace's links in the kernel's order, as name and index.
  std::vector<std::pair<std::string, std::uint32_t>> links() const {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    const std::regex head(R"(^(\d+): ([^:@]+)[:@])");
    std::istringstream text(output_of("ip -n " + ns_ + " -o link"));
    std::smatch m;
    for (std::string line; std::getline(text, line);)
      if (std::regex_search(line, m, head))
        out.emplace_back(m[2], static_cast<std::uint32_t>(std::stoul(m[1])));
    return out;
  }

  std::string ns_;
  bool made_ = false;
};

// Finite lifetimes count down while the test runs: each must be within a minute of the one given, and is then
// set to it.
void settle_lifetimes(Json& got, const Json& want) {
  if (!got.contains("addresses") || got["addresses"].size() != want["addresses"].size()) return;
  for (std::size_t i = 0; i < want["addresses"].size(); ++i)
    for (const char* key : {"valid", "preferred"}) {
      const auto nominal = want["addresses"][i][key].get<std::uint32_t>();
      auto& value = got["addresses"][i][key];
      if (nominal == 0 || nominal == 4294967295 || !value.is_number_unsigned()) continue;
      const auto left = value.get<std::uint32_t>();
      EXPECT_TRUE(left <= nominal && left + 60 >= nominal) << key << " " << left << " of " << nominal;
      value = nominal;
    }
}

}  // namespace

TEST_F(AdapterNamespace, ListsEveryLinkExactly) {
  const auto made = links();
  // ip netns exec gives the probe its namespace's sysfs.
  const std::string answer = output_of("ip netns exec " + ns_ + " " INTERFACES_PROBE);
  const Json got = Json::parse(answer, nullptr, false);
  ASSERT_TRUE(got.is_array()) << answer;
  ASSERT_EQ(got.size(), made.size()) << got.dump(1);

  int compared = 0;
  for (std::size_t i = 0; i < made.size(); ++i) {
    const auto& [name, index] = made[i];
    Json one = got[i];
    EXPECT_EQ(one["index"], index) << name;
    Json want = expected_link(name);
    // Links the kernel makes in every namespace for a loaded tunnel module are not the test's to describe.
    if (want.is_null()) continue;
    ++compared;
    want["index"] = index;
    settle_lifetimes(one, want);
    EXPECT_EQ(one.dump(), want.dump());
  }
  EXPECT_EQ(compared, 5);
}

TEST(AdapterHost, AgreesWithIp) {
  shell::QueueLoop loop;
  shell::App app(loop, 2);
  const auto through_table = [&] {
    // Shared with the reply, which may still be finishing on a pool thread when the answer is taken.
    auto answered = std::make_shared<std::promise<shell::Answer>>();
    auto future = answered->get_future();
    shell::Call c{"net_interfaces", shell::Payload(Json::object()), "main",
                  shell::Reply([answered](shell::Answer a) { answered->set_value(std::move(a)); })};
    EXPECT_TRUE(quillmar_lib::dispatch_command(app, c));
    return future.get();
  };
  // Names, indexes and addresses; other tests may add and remove links meanwhile, so both readings are taken
  // until they agree.
  const auto ours = [](const Json& list) {
    Json out = Json::array();
    for (const auto& l : list) {
      Json addresses = Json::array();
      for (const auto& a : l["addresses"])
        addresses.push_back(a["address"].get<std::string>() + "/" + std::to_string(a["prefix"].get<int>()));
      out.push_back({l["name"], l["index"], addresses});
    }
    return out;
  };
  const auto ips = [](const Json& list) {
    Json out = Json::array();
    for (const auto& l : list) {
      Json addresses = Json::array();
      for (const auto& a : l["addr_info"])
        if (a["family"] == "inet" || a["family"] == "inet6")
          addresses.push_back(a["local"].get<std::string>() + "/" +
                              std::to_string(a["prefixlen"].get<int>()));
      out.push_back({l["ifname"], l["ifindex"], addresses});
    }
    return out;
  };
  Json mine, theirs;
  EXPECT_TRUE(quillmar_test::eventually([&] {
    const auto answer = through_table();
    if (answer.kind != shell::Answer::Kind::json) {
      ADD_FAILURE() << answer.value.dump();
      return true;
    }
    mine = ours(answer.value);
    theirs = ips(Json::parse(output_of("ip -j addr"), nullptr, false));
    return mine == theirs;
  }));
  EXPECT_EQ(mine.dump(1), theirs.dump(1));
  EXPECT_FALSE(mine.empty());
}

// udev names the model of a link backed by hardware; a private /run holds its entry, whose byte that is not
// UTF-8 is decoded lossily.
TEST(AdapterHost, NamesTheModelUdevKnows) {
  const Json links = Json::parse(output_of("ip -j link"), nullptr, false);
  ASSERT_TRUE(links.is_array());
  std::string device;
  std::uint32_t index = 0;
  for (const auto& l : links)
    if (::access(("/sys/class/net/" + l["ifname"].get<std::string>() + "/device").c_str(), F_OK) == 0) {
      device = l["ifname"];
      index = l["ifindex"];
      break;
    }
  if (device.empty()) GTEST_SKIP() << "no link on this machine is backed by a device";
  if (!run("unshare -m true")) GTEST_SKIP() << "can't make a mount namespace here (needs root)";
  const std::string answer = output_of(
      "unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/udev/data && "
      "printf \"E:ID_MODEL_FROM_DATABASE=Lab Adapter \\377 9000\\n\" > /run/udev/data/n" +
      std::to_string(index) + " && exec " INTERFACES_PROBE "'");
  const Json got = Json::parse(answer, nullptr, false);
  ASSERT_TRUE(got.is_array()) << answer;
  bool seen = false;
  for (const auto& l : got) {
    const bool named = l["name"] == device;
    seen = seen || named;
    EXPECT_EQ(l["description"], named ? "Lab Adapter \uFFFD 9000" : "") << l["name"];
  }
  EXPECT_TRUE(seen) << device;
}

TEST(AdapterWords, NameFromTable) {
  const std::array<const char*, 3> words{"0", "up", "down"};
  const struct {
    std::int32_t number;
    const char* want;
  } cases[] = {{0, "0"}, {2, "down"}, {3, "3"}, {9, "9"}, {-4, "-4"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases)
    EXPECT_EQ(quillmar_lib::net::name_from_table(c.number, words), c.want) << c.number;
}
