// The local-address probe in a network namespace the test makes: a default route over a veth pair, no IPv6
// route.

#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>

#include "src/net/net.hpp"
#include "tests/support/netns.hpp"

namespace net = quillmar_lib::net;

namespace {

class NetNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "qmnet-" + std::to_string(::getpid());
    if (!run("ip netns add " + name_)) GTEST_SKIP() << "can't make a network namespace here (needs root)";
    made_ = true;
    ASSERT_TRUE(run("ip -n " + name_ + " link set lo up"));
    ASSERT_TRUE(run("ip -n " + name_ + " link add v0 type veth peer name v1"));
    ASSERT_TRUE(run("ip -n " + name_ + " addr add 198.51.100.2/24 dev v0"));
    ASSERT_TRUE(run("ip -n " + name_ + " link set v0 up"));
    ASSERT_TRUE(run("ip -n " + name_ + " link set v1 up"));
    ASSERT_TRUE(run("ip -n " + name_ + " route add default via 198.51.100.1"));
  }
  void TearDown() override {
    if (made_) run("ip netns del " + name_);
  }

  // Runs `probe` on a thread that has entered the namespace; the test's own thread stays outside.
  template <typename F>
  auto inside(F probe) {
    return quillmar_test::in_namespace(name_, std::move(probe));
  }

  static bool run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

  std::string name_;
  bool made_ = false;
};

}  // namespace

TEST_F(NetNamespace, LocalAddressFollowsTheRoute) {
  const auto v4 = inside([] { return net::net_local(asio::ip::make_address("192.0.2.1")); });
  ASSERT_TRUE(v4) << v4.error();
  EXPECT_EQ(*v4, "198.51.100.2");
  const auto v6 = inside([] { return net::net_local(asio::ip::make_address("2001:db8::1")); });
  ASSERT_FALSE(v6);
  EXPECT_EQ(v6.error(), "Network is unreachable (os error 101)");
}
