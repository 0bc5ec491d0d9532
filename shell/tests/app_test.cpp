/*
 * Drives App over a QueueLoop, checking that setup precedes the ready, exit requested and exit
 * events and that the first exit code sticks. It also checks that work posted from another thread
 * runs on the main thread in order, and that setup errors and panics end the process with code
 * 101. Further tests cover registering state by type, answering unknown commands, and
 * parse_payload's handling of repeated members and of nesting past its limit.
 */
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/payload.hpp"

namespace shell {
namespace {

struct Engine {
  int id = 0;
};
struct Login {};

const char* name(RunEvent e) {
  switch (e) {
    case RunEvent::ready:
      return "ready";
    case RunEvent::exit_requested:
      return "exit requested";
    case RunEvent::exit:
      return "exit";
  }
  return "?";
}

// exit(7) arrives first from another thread. The later exit(3) and the exit(5) called during exit
// requested must both leave the code at 7.
TEST(App, RunEventsInOrderAndTheFirstExitCodeWins) {
  QueueLoop loop;
  App app(loop, 2);
  std::vector<std::string> seen;
  app.on_setup([&](App&) -> std::expected<void, std::string> {
    seen.push_back("setup");
    return {};
  });
  int code = app.run([&](App& a, RunEvent e) {
    seen.push_back(name(e));
    if (e == RunEvent::ready) {
      // An exit asked for from another thread, then a second one that must change nothing.
      std::thread([&a] {
        a.exit(7);
        a.exit(3);
      }).join();
    }
    if (e == RunEvent::exit_requested) a.exit(5);
  });
  EXPECT_EQ(code, 7);
  // The expected order includes exactly one exit requested, even though exit is called three
  // times.
  EXPECT_EQ(seen, (std::vector<std::string>{"setup", "ready", "exit requested", "exit"}));
}

TEST(App, PostRunsOnTheMainThreadInOrder) {
  QueueLoop loop;
  App app(loop, 1);
  auto main_thread = std::this_thread::get_id();
  std::vector<int> order;
  bool on_main = true;
  app.run([&](App& a, RunEvent e) {
    if (e != RunEvent::ready) return;
    // The thread is joined before the ready callback returns, so none of the 100 posted closures
    // can run while it posts. They run afterwards on the main thread, in posting order.
    std::thread([&a, &order, &on_main, main_thread] {
      for (int i = 0; i < 100; ++i)
        a.post([&order, &on_main, main_thread, i] {
          on_main = on_main && std::this_thread::get_id() == main_thread;
          order.push_back(i);
        });
      a.exit(0);
    }).join();
  });
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(on_main);
}

// Setup's error text becomes the panic message, reported from app.cpp, and the process exits with
// 101.
TEST(AppDeath, SetupErrorIsFatalBeforeReady) {
  EXPECT_EXIT(
      {
        QueueLoop loop;
        App app(loop, 1);
        app.on_setup(
            [](App&) -> std::expected<void, std::string> { return std::unexpected("no tray today"); });
        app.run([](App&, RunEvent e) {
          if (e == RunEvent::ready) std::fputs("ready came\n", stderr);
        });
      },
      testing::ExitedWithCode(101), "panic at shell/app\\.cpp:[0-9]+: no tray today\n$");
}

// The reported place is this test file rather than app.cpp, and the exit code is again 101.
TEST(AppDeath, PanicOnTheMainThreadEndsWith101) {
  EXPECT_EXIT(
      {
        QueueLoop loop;
        App app(loop, 1);
        app.run([](App&, RunEvent e) {
          if (e == RunEvent::ready) throw Panic("lost the window");
        });
      },
      testing::ExitedWithCode(101), "panic at shell/tests/app_test\\.cpp:[0-9]+: lost the window");
}

TEST(AppState, ManagedByTypeOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the runtime's threads are up
  QueueLoop loop;
  App app(loop, 1);
  EXPECT_EQ(app.try_state<Engine>(), nullptr);
  Engine& engine = app.manage<Engine>(Engine{4});
  EXPECT_EQ(app.try_state<Engine>(), &engine);
  EXPECT_EQ(app.state<Engine>().id, 4);
  EXPECT_EQ(app.try_state<Login>(), nullptr);
  // Demangling shows the anonymous namespace as "(anonymous namespace)" within the type's full
  // name.
  EXPECT_EQ(type_name<Engine>(), "shell::(anonymous namespace)::Engine");

  // A second manage of the same type is fatal even with no arguments; a missing type passed to
  // state is fatal too.
  EXPECT_EXIT(app.manage<Engine>(), testing::ExitedWithCode(101),
              "state for type shell::\\(anonymous namespace\\)::Engine is already managed");
  EXPECT_EXIT(app.state<Login>(), testing::ExitedWithCode(101), "state not managed for type .*Login");
}

// A handler that returns false leaves the call to App, which answers with an error. The match is
// case-sensitive, so "Known" is not found.
TEST(App, InvokeAnswersUnknownCommandsNotFound) {
  QueueLoop loop;
  App app(loop, 1);
  app.on_command([](App&, Call& call) {
    if (call.name != "known") return false;
    call.reply.send(Answer::ok(42));
    return true;
  });
  auto invoke = [&](std::string name) {
    // got starts as JSON null and answers counts sends, so the test sees that each reply was sent
    // exactly once before invoke returned.
    Answer got{Answer::Kind::json, nullptr, {}};
    int answers = 0;
    app.invoke(Call{std::move(name), Json::object(), "main", Reply([&](Answer a) {
                      got = std::move(a);
                      ++answers;
                    })});
    EXPECT_EQ(answers, 1);
    return got;
  };
  EXPECT_EQ(invoke("known").value, 42);
  auto missing = invoke("Known");
  EXPECT_EQ(missing.kind, Answer::Kind::error);
  EXPECT_EQ(missing.value, "command Known not found");
}

TEST(Payload, MarksObjectsThatNameAMemberTwice) {
  auto once = parse_payload(R"({"a": 1, "b": {"c": 2}})");
  ASSERT_TRUE(once);
  EXPECT_EQ(*once, Json::parse(R"({"a": 1, "b": {"c": 2}})"));

  // Repeated members keep their last value, c = 7. The marker lists each repeated name once and
  // appears only in the object that repeats them, not at the root.
  auto twice = parse_payload(R"({"a": 1, "g": {"c": 2, "d": 3, "c": 4, "e": 5, "d": 6, "c": 7}})");
  ASSERT_TRUE(twice);
  EXPECT_FALSE(twice->contains(kRepeatedMember));
  EXPECT_EQ((*twice)["g"]["c"], 7);
  EXPECT_EQ((*twice)["g"][std::string(kRepeatedMember)], Json::array({"c", "d"}));

  // A truncated text is refused.
  EXPECT_FALSE(parse_payload(R"({"a": )"));
}

// Bodies as deep as the ones that once overflowed the stack while a value was copied: refused before any
// value is built, and the next body is read as usual.
TEST(Payload, RefusesBodiesNestedPastTheLimit) {
  // nested(n) builds n opening brackets followed by n closing ones.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string refused = "the JSON nests deeper than 2048 levels";
  const std::string bodies[] = {
      "{\"first\": " + nested(80'000) + "}",
      "{\"a\": 1, \"second\": " + nested(80'000) + "}",
      "{\"payload\": " + nested(100'000) + "}",
      "{\"event\": \"e\", \"payload\": " + std::string(60'000, '{') + "}",
  };
  for (const auto& body : bodies) {
    auto parsed = parse_payload(body);
    ASSERT_FALSE(parsed) << body.substr(0, 30);
    EXPECT_EQ(parsed.error(), refused);
  }
  // 2047 arrays inside the outer object make 2048 levels, which are accepted. The dump is {"a":
  // and } (6 characters) plus 2 × 2047 brackets.
  auto deepest = parse_payload("{\"a\": " + nested(2047) + "}");
  ASSERT_TRUE(deepest);
  EXPECT_EQ(Json(*deepest).dump().size(), 6 + 2 * 2047u);
}

}  // namespace
}  // namespace shell
