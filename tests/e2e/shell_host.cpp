// A small program on the shell alone, for the shell's end-to-end tests and its benchmark: the test page, the
// page's access list and a few commands that show how calls and events travel.
//   shell_host [--automation] [--visible]

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "config/access.hpp"
#include "config/security.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"
#include "shell/panic.hpp"
#include "shell/window.hpp"

const shell::PageFiles& fixture_page_files();

namespace {

std::expected<std::uint64_t, std::string> task_echo(std::uint64_t i) {
  return i;
}

// Answered the way the program's task commands are: read on a worker, run on the blocking pool, answered from
// the worker.
constexpr shell::command::Command kTaskEcho =
    shell::command::as_task<task_echo, shell::command::U64<"i">>("task_echo");

bool host_command(shell::App& app, shell::Call& call) {
  using shell::Answer;
  static const shell::Json kNone = shell::Json::object();
  const shell::Json& args =
      std::holds_alternative<shell::Json>(call.payload) ? std::get<shell::Json>(call.payload) : kNone;
  if (call.name == "page_ready") {
    // The page's first call: tests and the benchmark wait for this line.
    static bool once = false;
    if (!once) {
      once = true;
      std::printf("page ready\n");
      std::fflush(stdout);
      // The benchmark's script runs in the page from here on.
      if (const char* script = std::getenv("BENCH_SCRIPT"))
        if (auto w = app.window(call.window))
          webkit_web_view_evaluate_javascript(w->webview(), script, -1, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
    }
    call.reply.send(Answer::ok(nullptr));
  } else if (call.name == "report") {
    std::printf("report %s\n", args.dump().c_str());
    std::fflush(stdout);
    call.reply.send(Answer::ok(nullptr));
  } else if (call.name == "echo") {
    if (auto* bytes = std::get_if<shell::Bytes>(&call.payload))
      call.reply.send(Answer::raw(std::move(*bytes)));
    else
      call.reply.send(Answer::ok(args));
  } else if (call.name == kTaskEcho.name) {
    kTaskEcho.start(app, call);
  } else if (call.name == "window_label") {
    call.reply.send(Answer::ok(call.window));
  } else if (call.name == "bytes") {
    shell::Bytes out(args.value("size", 0u));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i % 251);
    call.reply.send(Answer::raw(std::move(out)));
  } else if (call.name == "fail") {
    call.reply.send(Answer::fail(args.value("text", std::string("failed"))));
  } else if (call.name == "emit") {
    app.emit(call.window, args.value("event", std::string()), args.value("payload", shell::Json()));
    call.reply.send(Answer::ok(nullptr));
  } else if (call.name == "later") {
    // Answered from another thread, as a task's body is.
    std::thread([reply = std::move(call.reply), ms = args.value("ms", 10)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      reply.send(Answer::ok("later"));
    }).detach();
  } else if (call.name == "exit") {
    call.reply.send(Answer::ok(nullptr));
    app.exit(args.value("code", 0));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  shell::install_terminate_handler();
  const bool automation = shell::automation_from_args(argc, argv);
  bool visible = false;
  for (int i = 1; i < argc; ++i) visible |= std::string_view(argv[i]) == "--visible";

  shell::WebConfig config;
  config.scheme = std::string(config::kPageScheme);
  config.origin = std::string(config::kPageOrigin);
  config.policy = std::string(config::kContentSecurityPolicy);
  config.files = &fixture_page_files();
  config.access = config::page_access();
  config.name = "shell_host";
  config.version = "0.0.1";
  config.identifier = "org.quillmar.shellhost";
  config.automation = automation;

  shell::GtkLoop loop(std::move(config));
  if (auto opened = loop.open_display(); !opened) shell::fatal(opened.error());
  shell::App app(loop);
  loop.attach(app);
  app.on_command(host_command);
  app.on_window_event([](shell::App&, std::string_view, shell::WindowEvent& e) {
    if (e.kind == shell::WindowEvent::Kind::close_requested) e.prevent_close = true;
  });
  const int code = app.run([visible](shell::App& a, shell::RunEvent event) {
    if (event != shell::RunEvent::ready) return;
    auto w = shell::window_create(
        a, {.label = "main", .page = "index.html", .title = "shell_host", .visible = visible});
    if (!w) std::fprintf(stderr, "could not make the window: %s\n", w.error().c_str());
  });
  shell::end_process(code);
}
