// The stand-in engine's torrent reading, and its session commands with the lines a test scripts, driven over
// its standard input and output as the program drives it.

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/spawn.hpp"
#include "tests/engine_standin/torrent.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Hashes from an independent bencoder and hashlib over the same info dictionaries.
const struct {
  // A label printed with each failure, the torrent file's bytes, and the fields torrent_from_bytes
  // must return for them.
  const char* what;
  const char* bytes;
  standin::Torrent want;
} kTorrents[] = {
    {"one file, v1, pieces holding bencode's own marks",
     "d8:announce14:http://t/annce4:infod6:lengthi1500e4:name7:one.txt12:piece lengthi16384e"
     "6:pieces20:0123456789:e:ie:ld:xee",
     {"one.txt", 1, 1500, "0d187036de6d0d7150fadbb9c4ef13e3baa13d9b", ""}},
    {"files, v1, a padding file left out",
     "d4:infod5:filesld6:lengthi100e4:pathl1:aeed4:attr1:p6:lengthi16284e4:pathl4:.pad5:16284eed6:lengthi50e"
     "4:pathl3:sub1:beee4:name3:dir12:piece lengthi16384e6:pieces20:0123456789:e:ie:ld:xee",
     {"dir", 2, 150, "fff58deff61c48886e544488f6e15658215e5fb7", ""}},
    {"a v2 file tree",
     "d4:infod9:file treed5:a.txtd0:d6:lengthi10e11:pieces root32:rootrootrootrootrootrootrootrootee3:subd5:"
     "b.txtd0:d6:lengthi20eeeee12:meta versioni2e4:name2:v212:piece lengthi16384eee",
     {"v2", 2, 30, "", "e25d7ae4ed5a5d90259e7b54dd2a40e1a68baf67b103e2bd98197d299bc7bae8"}},
    {"a hybrid",
     "d4:infod9:file treed7:one.txtd0:d6:lengthi1500e11:pieces root32:rootrootrootrootrootrootrootrooteee"
     "6:lengthi1500e12:meta versioni2e4:name7:one.txt12:piece lengthi16384e6:pieces20:0123456789:e:ie:ld:xe"
     "12:piece layersdee",
     {"one.txt", 1, 1500, "f2728f9382b5df256e42121d24fa78b752e1f2c5",
      "ef12b7f066a6b29ced06cc1f404c2a8bc0430ec2c82a02ea2f197a49d3dc8cc8"}},
};

// Each case is decoded straight from its bytes with no file on disk. ASSERT_TRUE ends the whole
// test at the first case that fails to decode, before any field is read through got, and each
// message names the case by its label.
TEST(StandinTorrent, ReadsNameFilesSizeAndBothHashes) {
  for (const auto& c : kTorrents) {
    const auto got = standin::torrent_from_bytes(c.bytes);
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ(got->name, c.want.name) << c.what;
    EXPECT_EQ(got->files, c.want.files) << c.what;
    EXPECT_EQ(got->size, c.want.size) << c.what;
    EXPECT_EQ(got->v1, c.want.v1) << c.what;
    EXPECT_EQ(got->v2, c.want.v2) << c.what;
  }
}

TEST(StandinTorrent, RefusesWhatIsNoTorrent) {
  // Three hundred lists, one inside the next and each closed, so only the depth passes the
  // decoder's 256-level bound.
  const std::string deep = std::string(300, 'l') + std::string(300, 'e');
  // Each value read takes far more memory than its three bytes: a megabyte of them, the list included, is the
  // most that is read.
  std::string tiny = "l";
  // One list of 1 << 20 integers, each "i0e": with the list itself that makes 1048577 values, one
  // past the 1048576 the decoder takes.
  for (int i = 0; i < (1 << 20); ++i) tiny += "i0e";
  tiny += "e";
  // Each input is paired with its exact error text, so both the decoder's byte offsets and the
  // order of the torrent checks are held fixed: a name is looked for before any files.
  const struct {
    std::string bytes;
    const char* want;
  } cases[] = {
      {"", "not a torrent file: bencode: the bytes end before a value at byte 0"},
      {"d4:infod4:name1:x", "not a torrent file: bencode: a list or dictionary has no end at byte 17"},
      {"d4:info99:x", "not a torrent file: bencode: a text runs past the end at byte 10"},
      {"i12", "not a torrent file: bencode: a number has no end at byte 1"},
      {"ie", "not a torrent file: bencode: not a number at byte 1"},
      {"dee", "not a torrent file: bencode: bytes after the value at byte 2"},
      {"d4:infoi1ee", "not a torrent file: no info dictionary"},
      {"d4:infod6:lengthi1eee", "not a torrent file: the info dictionary has no name"},
      {"d4:infod4:name1:xee", "not a torrent file: the info dictionary names no files"},
      {"d4:infod6:lengthi1e4:name1:xee", "not a torrent file: neither v1 pieces nor meta version 2"},
      {deep, "not a torrent file: bencode: nested deeper than 256 levels at byte 257"},
      {tiny, "not a torrent file: bencode: more than 1048576 values at byte 3145726"},
  };
  // Only the first 100 bytes of a failing input are printed, since the last two inputs run to
  // hundreds of bytes and to megabytes.
  for (const auto& c : cases) {
    const auto got = standin::torrent_from_bytes(c.bytes);
    ASSERT_FALSE(got) << c.bytes.substr(0, 100);
    EXPECT_EQ(got.error(), c.want);
  }
  // A missing file fails in read_torrent before any decoding, with the system's text and error
  // number.
  EXPECT_EQ(standin::read_torrent("/nonexistent/x.torrent").error(),
            "could not read /nonexistent/x.torrent: No such file or directory (os error 2)");
}

// The stand-in as a child, spoken to line by line.
class Standin {
 public:
  // With no script, the stand-in writes only its own answers.
  explicit Standin(const std::string& script = "") {
    if (!script.empty()) ::setenv("QUILLMAR_STANDIN_SCRIPT", script.c_str(), 1);
    // Both standard input and output are pipes: commands go in through child_.in, and answers come
    // back on child_.out through next_line.
    auto child =
        platform::spawn({.program = std::string(QUILLMAR_BUILD_DIR) + "/quillmar-engine/quillmar-engine",
                         .in = platform::Stdio::pipe,
                         .out = platform::Stdio::pipe});
    ::unsetenv("QUILLMAR_STANDIN_SCRIPT");
    EXPECT_TRUE(child);
    child_ = std::move(*child);
  }
  ~Standin() {
    // A stand-in stuck in a read never ends by itself; the test has failed by then, and ends it.
    if (::testing::Test::HasFailure() && child_.pid > 0) ::kill(child_.pid, SIGKILL);
    ended();
  }

  platform::ExitStatus ended() {
    child_.in.reset();
    if (child_.pid < 0) return status_;
    status_ = platform::wait_child(child_.pid).value_or(platform::ExitStatus{});
    child_.pid = -1;
    return status_;
  }

  // Each command goes as one JSON line, and a short write fails the test at once.
  void send(const Json& command) {
    const std::string line = command.dump() + "\n";
    ASSERT_EQ(::write(child_.in.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // The lines written in answer to a command, up to the echoed marker sent after it.
  std::vector<Json> answer(const Json& command) {
    send(command);
    send({{"command", "echo"}, {"marker", true}});
    std::vector<Json> lines;
    for (;;) {
      const auto line = next_line();
      // A timeout or closed output ends the answer early, with the lines read so far.
      if (!line) return lines;
      const auto event = Json::parse(*line);
      // Only the echoed marker carries a "marker" member here; it ends the answer and is not part
      // of it.
      if (event.contains("marker")) return lines;
      lines.push_back(event);
    }
  }

 private:
  // Lines already buffered are returned first, and only when no full line is left does it wait for
  // more output and append it. Bytes after the last newline stay in buffer_ for the next call, so
  // a line split across two reads comes back whole.
  std::optional<std::string> next_line() {
    for (;;) {
      if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return line;
      }
      pollfd p{child_.out.get(), POLLIN, 0};
      // A generous bound only keeps a stand-in that never answers from hanging the test.
      if (::poll(&p, 1, 30000) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(child_.out.get(), chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // pid is set to -1 once the child is reaped, and status_ keeps its exit status for later calls
  // to ended().
  platform::Child child_;
  platform::ExitStatus status_;
  // Output read but not yet returned as lines.
  std::string buffer_;
};

// The script maps a command to its rounds: each time the command is sent, its next round is
// written, and commands absent from the script, such as read and add, write only their own line.
// Here stats has two rounds and poll's first round is empty.
TEST(StandinSession, AnswersEachCommandWithItsScriptedRoundThenItsOwnLine) {
  quillmar_test::TempDir tmp;
  const std::string torrent = tmp / "one.torrent";
  // The first entry of kTorrents is written as a file, so its expected fields can be used again
  // below.
  std::ofstream(torrent, std::ios::binary) << kTorrents[0].bytes;
  const Json listen = {{"event", "alert"},
                       {"type", "listen_succeeded"},
                       {"message", "listening on 0.0.0.0:{port}"},
                       {"address", "0.0.0.0"},
                       {"socket", "tcp"}};
  const Json incoming = {
      {"event", "alert"}, {"type", "incoming_connection"}, {"message", "in"}, {"address", "198.51.100.7"}};
  const Json stats = {{"event", "alert"},
                      {"type", "session_stats"},
                      {"message", "stats"},
                      {"values", {{"net.has_incoming_connections", 1}, {"dht.dht_nodes", 140}}}};
  const Json tables = {{"event", "tables"}, {"tables", {{{"id", "a1"}, {"address", "192.168.1.20"}}}}};
  std::ofstream(tmp / "script.json") << Json{
      {"session", {{listen}}},
      {"stats", {{stats}, {stats, stats}}},
      {"tables", {{tables}}},
      {"poll", {{}, {incoming}}}}.dump();
  Standin engine(tmp / "script.json");

  const auto read = engine.answer({{"command", "read"}, {"path", torrent}});
  ASSERT_EQ(read.size(), 1u);
  // Comparing dumped texts checks the keys' order as well as their values.
  EXPECT_EQ(read[0].dump(), Json({{"event", "read"},
                                  {"path", torrent},
                                  {"name", "one.txt"},
                                  {"files", 1},
                                  {"size", 1500},
                                  {"v1", "0d187036de6d0d7150fadbb9c4ef13e3baa13d9b"},
                                  {"v2", ""}})
                                .dump());

  auto filled = listen;
  filled["message"] = "listening on 0.0.0.0:50123";
  EXPECT_EQ(engine.answer({{"command", "session"}, {"port", 50123}}), std::vector<Json>{filled});
  EXPECT_EQ(engine.answer({{"command", "add"}, {"path", torrent}}),
            std::vector<Json>{Json({{"event", "added"}, {"name", "one.txt"}})});
  EXPECT_EQ(engine.answer({{"command", "stats"}}), std::vector<Json>{stats});
  EXPECT_EQ(engine.answer({{"command", "tables"}}), std::vector<Json>{tables});
  // Poll's first round is empty, so this poll writes nothing; the next poll writes its second
  // round.
  EXPECT_EQ(engine.answer({{"command", "poll"}}), std::vector<Json>{});
  // The second stats round holds two lines, which come back in their order.
  EXPECT_EQ(engine.answer({{"command", "stats"}}), (std::vector<Json>{stats, stats}));
  EXPECT_EQ(engine.answer({{"command", "poll"}}), std::vector<Json>{incoming});
  // Past its last round a command writes nothing more.
  EXPECT_EQ(engine.answer({{"command", "stats"}}), std::vector<Json>{});
  EXPECT_EQ(engine.answer({{"command", "stop"}}), std::vector<Json>{Json({{"event", "stopped"}})});
}

// Without a script, errors are the only lines. Each one names the command it answers; a read error
// also repeats its path, while an add error does not.
TEST(StandinSession, AnswersWhatItCannotReadAsAnErrorOfTheCommand) {
  quillmar_test::TempDir tmp;
  // The file decodes, but its info member is no dictionary, so it fails in torrent_from_bytes and
  // not in reading.
  std::ofstream(tmp / "bad.torrent") << "d4:infoi1ee";
  Standin engine;
  const auto missing = engine.answer({{"command", "read"}, {"path", "/nonexistent/x.torrent"}});
  EXPECT_EQ(missing,
            std::vector<Json>{Json(
                {{"event", "error"},
                 {"message", "could not read /nonexistent/x.torrent: No such file or directory (os error 2)"},
                 {"command", "read"},
                 {"path", "/nonexistent/x.torrent"}})});
  EXPECT_EQ(
      engine.answer({{"command", "add"}, {"path", tmp / "bad.torrent"}}),
      std::vector<Json>{Json(
          {{"event", "error"}, {"message", "not a torrent file: no info dictionary"}, {"command", "add"}})});
  // A path given as a number instead of a text still gets an error event for the read, and its
  // message is not checked.
  const auto wrong = engine.answer({{"command", "read"}, {"path", 5}});
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(wrong[0]["event"], "error");
  EXPECT_EQ(wrong[0]["command"], "read");
}

// The engine reads on its one thread while the program counts it as running: what is no torrent file there
// answers at once, and a file is read only so far.
TEST(StandinSession, RefusesToReadWhatIsNoFileOrTooLarge) {
  // A named pipe and a character device would block a plain read. The large file is one byte over
  // the read limit: 16 << 20 is 16777216, so it holds 16777217 bytes.
  quillmar_test::TempDir tmp;
  const std::string fifo = tmp / "pipe.torrent";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string large = tmp / "large.torrent";
  std::ofstream(large).close();
  // resize_file grows the empty file to that size without writing its contents.
  std::filesystem::resize_file(large, (16 << 20) + 1);
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {fifo, "not a regular file but a named pipe"},
      {"/dev/zero", "not a regular file but a character device"},
      {large, "the file runs past 16777216 bytes, more than a torrent file is read to"},
  };
  Standin engine;
  for (const auto& c : cases) {
    for (const char* command : {"read", "add"}) {
      const auto answer = engine.answer({{"command", command}, {"path", c.path}});
      ASSERT_EQ(answer.size(), 1u) << command << " " << c.path;
      EXPECT_EQ(answer[0]["event"], "error") << command << " " << c.path;
      EXPECT_EQ(answer[0]["message"], "could not read " + c.path + ": " + c.why) << command;
    }
  }
}

TEST(StandinSession, EndsWhenItsScriptCannotBeRead) {
  Standin engine("/nonexistent/script.json");
  const auto status = engine.ended();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 2);
}

}  // namespace
