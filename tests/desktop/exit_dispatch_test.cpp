// Files held through the page's command reach the disk at the exit event, through the program's own table.
#include <gtest/gtest.h>

#include <future>

#include "shell/payload.hpp"
#include "src/lib.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using shell::Answer;
using shell::Json;

// Sends the call through the program's own dispatch_command and blocks on a promise that the reply
// fills. The payload is dumped and parsed back first, so it takes the same parsing path as a call
// from the page.
Answer call(shell::App& app, std::string name, const Json& payload) {
  auto parsed = shell::parse_payload(payload.dump());
  EXPECT_TRUE(parsed.has_value());
  auto answered = std::make_shared<std::promise<Answer>>();
  auto future = answered->get_future();
  shell::Call c{std::move(name), *parsed, "main",
                shell::Reply([answered](Answer a) { answered->set_value(a); })};
  EXPECT_TRUE(quillmar_lib::dispatch_command(app, c));
  return future.get();
}

TEST(ExitFilesThroughTheProgram, HeldTextsAreWrittenAtExit) {
  quillmar_test::TempDir t;
  std::ofstream(t / "kept.toml") << "untouched";
  shell::QueueLoop loop;
  shell::App app{loop, 1};
  quillmar_lib::manage_state(app);

  // Each path is held twice, and the last hold wins: quillmar.toml is expected with record = true.
  // For kept.toml the last hold is an empty text, and the file keeps its earlier contents.
  for (const auto& [path, text] : {std::pair{t / "quillmar.toml", "[log]\nrecord = false\n"},
                                   std::pair{t / "quillmar.toml", "[log]\nrecord = true\n"},
                                   std::pair{t / "kept.toml", "replaced"}, std::pair{t / "kept.toml", ""}}) {
    const Answer a = call(app, "desktop_exit_hold", Json{{"path", path}, {"text", text}});
    EXPECT_EQ(a.kind, Answer::Kind::json);
    EXPECT_EQ(a.value, nullptr);
  }
  // A hold without a "text" field is answered with an error and adds nothing.
  const Answer bad = call(app, "desktop_exit_hold", Json{{"path", t / "x"}});
  EXPECT_EQ(bad.kind, Answer::Kind::error);
  EXPECT_FALSE(std::filesystem::exists(t / "quillmar.toml"));  // nothing before the exit

  // Only this exit event writes the held files to disk.
  quillmar_lib::on_run_event(app, shell::RunEvent::exit);
  EXPECT_EQ(quillmar_test::read_file(t / "quillmar.toml"), "[log]\nrecord = true\n");
  EXPECT_EQ(quillmar_test::read_file(t / "kept.toml"), "untouched");
}

}  // namespace
