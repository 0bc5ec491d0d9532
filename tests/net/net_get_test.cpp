// The GET probe against a local HTTPS server whose authority the test makes: caps, gzip, statuses, the saved
// form.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <openssl/sha.h>

#include "src/net/net.hpp"
#include "tests/fakes/https/https_fake.hpp"

namespace net = quillmar_lib::net;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Fills n bytes from a Mersenne Twister seeded with the fixed value 7, keeping the low byte of
// each output. Every call with the same n returns the same bytes, so the saved-form test can
// rebuild the body the server sent and compare hashes.
std::string random_bytes(std::size_t n) {
  std::mt19937 engine(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(engine());
  return out;
}

// Runs OpenSSL's one-shot SHA256 over the bytes and writes each of the 32 digest bytes as two
// lowercase hex digits, giving 64 characters. This is the form the saved probe returns in place of
// the body.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  char two[3];
  for (auto b : digest) std::snprintf(two, sizeof two, "%02x", b), out += two;
  return out;
}

// Reads the whole file in binary mode. If the file can't be opened, the iterator yields nothing
// and the result is an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Maps a request path to the fake's answer. The number after the last slash sets the body length,
// so "/text/6" gives six 'a' bytes. The gzip paths compress the body and add a Content-Encoding
// header. "/trickle" gives 100 bytes with a 100 ms value, which the timeout test counts as 10 s of
// body. Any other path gets a 500.
fakes::HttpAnswer answer_for(const std::string& path) {
  // Kept lazy, so exact-match paths such as "/utf8" never reach stoul, which would throw on text
  // that is not a number.
  const auto number = [&] { return std::stoul(path.substr(path.rfind('/') + 1)); };
  if (path.starts_with("/text/")) return {200, {}, std::string(number(), 'a')};
  if (path.starts_with("/chunked/")) return {200, {}, std::string(number(), 'c'), true};
  if (path.starts_with("/gzip-text/"))
    return {200, {"Content-Encoding: gzip"}, fakes::gzip(std::string(number(), 'z'))};
  if (path.starts_with("/gzip-random/"))
    return {200, {"Content-Encoding: gzip"}, fakes::gzip(random_bytes(number()))};
  if (path.starts_with("/random/")) return {200, {}, random_bytes(number())};
  if (path == "/bad-utf8") return {200, {}, "ab\xff"};
  // With limit 4, the first five bytes stop after the "\xc3" byte, inside the two-byte character.
  if (path == "/cut-char") return {200, {}, "aaaa\xc3\xa9zzzz"};
  if (path == "/utf8") return {200, {}, "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"};
  if (path == "/surrogate") return {200, {}, "\xed\xa0\x80"};
  if (path == "/not-found") return {404, {}, "nothing here"};
  if (path == "/moved") return {301, {"Location: /elsewhere"}, "over there"};
  if (path == "/trickle") return {200, {}, std::string(100, 't'), false, 100ms};
  return {500, {}, "unknown test path"};
}

class NetGet : public ::testing::Test {
 protected:
  // Runs once for the suite. The authority sits behind a static pointer so each test's server can
  // be built from it. Its folder also holds every test's save folder, so the teardown's remove_all
  // clears them all.
  static void SetUpTestSuite() {
    // A proxy from the environment would stand between the probe and the local server.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    authority_ = new fakes::TestAuthority(fakes::TestAuthority::make());
  }
  static void TearDownTestSuite() {
    fs::remove_all(authority_->folder);
    delete authority_;
  }
  // Each test gets a fresh server, so connection counts don't carry over between tests.
  // RefusedBeforeAnyConnection expects zero on the server made here. Naming the folder after the
  // test keeps save targets apart.
  void SetUp() override {
    server_ = std::make_unique<fakes::HttpsFake>(*authority_, answer_for);
    folder_ = fs::path(authority_->folder) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
  }

  // Only this route passes the suite's CA file. The direct net_get calls below go without it, and
  // the last line of RefusedBeforeAnyConnection shows that they fail against this server.
  std::expected<std::string, std::string> get(const std::string& path, std::uint64_t limit,
                                              std::optional<std::string> save = std::nullopt,
                                              std::uint64_t seconds = 10) {
    return net::http_get({server_->url(path), limit, seconds, std::move(save), true, authority_->ca_file});
  }

  static fakes::TestAuthority* authority_;
  std::unique_ptr<fakes::HttpsFake> server_;
  fs::path folder_;
};

fakes::TestAuthority* NetGet::authority_ = nullptr;

// Flattens either branch to one string, so a single comparison checks both which branch was taken
// and its text.
std::string outcome(const std::expected<std::string, std::string>& r) {
  return r ? "ok: " + *r : "error: " + r.error();
}

}  // namespace

// Each cap is checked at its edge: a body of exactly limit bytes passes and one more byte fails,
// including at limit 0. Random bytes don't shrink under gzip, so for "/gzip-random/5000" the wire
// cap trips first and reports limit + 1, which is 5001.
TEST_F(NetGet, TextFormHoldsBothCaps) {
  const std::uint64_t kNoCap = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::string path;
    std::uint64_t limit;
    std::string want;
  } cases[] = {
      {"/text/5", 5, "ok: aaaaa"},
      {"/text/6", 5, "error: the answer ran past 5 bytes"},
      {"/text/0", 0, "ok: "},
      {"/text/1", 0, "error: the answer ran past 0 bytes"},
      {"/text/5", kNoCap, "ok: aaaaa"},
      {"/chunked/100", 100, "ok: " + std::string(100, 'c')},
      {"/chunked/101", 100, "error: the answer ran past 100 bytes"},
      // gzip is decoded here; the outer cap counts decoded bytes
      {"/gzip-text/5000", 5000, "ok: " + std::string(5000, 'z')},
      {"/gzip-text/5001", 5000, "error: the answer ran past 5000 bytes"},
      // the wire bytes of a compressed body pass limit + 1 before the decoded ones do
      {"/gzip-random/5000", 5000, "error: the response body is larger than request limit: 5001"},
      {"/utf8", 100, "ok: gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"},
      {"/bad-utf8", 100, "error: stream did not contain valid UTF-8"},
      {"/surrogate", 100, "error: stream did not contain valid UTF-8"},
      // the first limit + 1 bytes end inside a character: the text test comes before the size test
      {"/cut-char", 4, "error: stream did not contain valid UTF-8"},
      {"/not-found", 100, "error: http status: 404"},
      {"/moved", 100, "ok: over there"},
  };
  // The path and limit are printed on failure because several cases share a path.
  for (const auto& c : cases) EXPECT_EQ(outcome(get(c.path, c.limit)), c.want) << c.path << " " << c.limit;
}

TEST_F(NetGet, RefusedBeforeAnyConnection) {
  auto plain = server_->url("/text/1");
  // Replaces the first five characters, "https", with "http", keeping the same host and port.
  plain.replace(0, 5, "http");
  // Schemes the HTTP client knows and those it does not are refused alike.
  const std::string refused[] = {plain, "HTTP://127.0.0.1/", "foo://127.0.0.1/x", "ms-settings:startupapps"};
  for (const auto& url : refused)
    EXPECT_EQ(outcome(net::net_get(url, 10, 5, std::nullopt)), "error: configured for https only: " + url);
  // A zero-second timeout fails with the client's timeout text, and the next check shows it failed
  // without connecting.
  EXPECT_EQ(outcome(get("/text/1", 10, std::nullopt, 0)), "error: Timeout was reached");
  EXPECT_EQ(outcome(net::net_get("not an address", 10, 5, std::nullopt)).substr(0, 7), "error: ");
  // This count comes before the call below, which reaches the server and then fails certificate
  // checks.
  EXPECT_EQ(server_->connections(), 0);
  // The system's roots don't know the test authority.
  EXPECT_FALSE(net::net_get(server_->url("/text/1"), 10, 5, std::nullopt));
}

// The trickling body would take 10 s, so an answer in about 1 s shows that the timeout bounds the
// body and not only the connect.
TEST_F(NetGet, TheTimeOutBoundsTheBody) {
  const auto start = std::chrono::steady_clock::now();
  const auto got = get("/trickle", 1000, std::nullopt, 1);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  // The client reads a clock of its own in whole milliseconds, so its second may end a little before ours.
  EXPECT_GE(took, 1s - 5ms);
  EXPECT_LT(took, 5s) << "the body trickles for 10 s";
}

// The old target holds three bytes and a leftover part file holds 200000. The new body of 150000
// bytes must replace both exactly, the part file must be gone, and the result is the hex SHA-256
// of the body.
TEST_F(NetGet, SavedFormReplacesTheTargetThroughAPartFile) {
  const auto target = folder_ / "setup.exe";
  const auto part = folder_ / "setup.exe.part";
  std::ofstream(target) << "old";
  // The part file is longer than the new body, so reusing it without truncating would leave 50000
  // stray bytes in the target.
  std::ofstream(part) << std::string(200000, 's');  // left by an earlier run: truncated and used again
  const auto body = random_bytes(150000);
  const auto got = get("/random/150000", 150000, target.string());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, sha256_hex(body));
  EXPECT_EQ(read(target), body);
  EXPECT_FALSE(fs::exists(part));

  // The hash is of the decoded bytes, rebuilt from the same seed. The 80000 limit leaves room for
  // the gzip form of random data, which is a little larger than 70000.
  const auto zipped = get("/gzip-random/70000", 80000, target.string());
  ASSERT_TRUE(zipped) << zipped.error();
  EXPECT_EQ(*zipped, sha256_hex(random_bytes(70000)));

  // An empty body under limit 0 still succeeds and replaces the three-byte target with an empty
  // file.
  const auto empty = get("/text/0", 0, target.string());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(NetGet, FailedSaveLeavesNoPartAndTheTargetAsItWas) {
  const auto target = folder_ / "setup.exe";
  const auto part = folder_ / "setup.exe.part";
  std::ofstream(target) << "old";
  const struct {
    std::string path;
    std::uint64_t limit;
    std::string want;
  } cases[] = {
      {"/random/100", 99, "error: the answer ran past 99 bytes"},
      {"/random/200000", 199999, "error: the answer ran past 199999 bytes"},
      {"/gzip-random/5000", 5000, "error: the response body is larger than request limit: 5001"},
      {"/not-found", 100, "error: http status: 404"},
  };
  // Each case is checked on its own: a failure at any stage must remove the part file and leave
  // "old" in the target.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(get(c.path, c.limit, target.string())), c.want) << c.path;
    EXPECT_FALSE(fs::exists(part)) << c.path;
    EXPECT_EQ(read(target), "old") << c.path;
  }

  // The parent folder "missing" doesn't exist, so the save fails with the system's error text and
  // its number.
  EXPECT_EQ(outcome(get("/text/3", 10, (folder_ / "missing" / "x").string())),
            "error: No such file or directory (os error 2)");
  // The whole body arrives, but it can't be moved over a folder.
  const auto folder_target = folder_ / "taken";
  fs::create_directories(folder_target / "inside");
  // The body arrives whole, but moving it over a folder fails. Afterward the part file is gone and
  // the folder's contents are untouched.
  EXPECT_EQ(outcome(get("/text/3", 10, folder_target.string())), "error: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(folder_ / "taken.part"));
  EXPECT_TRUE(fs::exists(folder_target / "inside"));
}
