// The yardstick for the shell's figures: a bare WebKitGTK window that serves one page from a custom scheme
// and answers one command by fetch POST, with nothing else of the shell. Prints "page ready {ms}" at the
// page's first call, ms read from the monotonic clock; with BENCH_SCRIPT set, runs that script in the page
// after it and prints what the page reports.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><script>
window.bareInvoke = async (name, args) => {
  const r = await fetch("/call", { method: "POST", headers: { "X-Call": name, "Content-Type": "application/json" }, body: JSON.stringify(args ?? {}) });
  if (!r.ok) throw await r.text();
  return (r.headers.get("Content-Type") || "").startsWith("application/octet-stream") ? r.arrayBuffer() : r.json();
};
window.bareInvoke("page_ready");
</script></head><body>bare</body></html>)";

WebKitWebView* view;
bool ready;

double mono_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The same milestones the shell writes with SHELL_TRACE_START, for the start-up benchmark's breakdown.
void trace(const char* what) {
  if (std::getenv("SHELL_TRACE_START")) std::fprintf(stderr, "trace %s %.3f\n", what, mono_ms());
}

void respond(WebKitURISchemeRequest* request, const char* type, std::string body) {
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  g_object_unref(stream);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  char chunk[65536];
  gssize n;
  while ((n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr)) > 0) body.append(chunk, n);
  g_object_unref(in);
  return body;
}

// A call answered from a worker thread, the way a program hands work off its main thread: the worker makes
// the answer and posts it back to the main loop, which alone may finish the request.
struct Handoff {
  WebKitURISchemeRequest* request;
  std::string body;
};

GThreadPool* workers;

void on_worker(gpointer data, gpointer) {
  auto* h = static_cast<Handoff*>(data);
  if (h->body.empty()) h->body = "null";
  g_idle_add(
      [](gpointer p) {
        auto* done = static_cast<Handoff*>(p);
        respond(done->request, "application/json", std::move(done->body));
        g_object_unref(done->request);
        delete done;
        return G_SOURCE_REMOVE;
      },
      h);
}

// The commands: answer their arguments back, on the main thread or from a worker, or `size` bytes when asked
// for them.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  trace(("serve " + path).c_str());
  if (path != "/call") return respond(request, "text/html", kPage);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* name = soup_message_headers_get_one(headers, "X-Call");
  std::string body = read_body(request);
  if (name && std::string(name) == "page_ready" && !ready) {
    ready = true;
    std::printf("page ready %.3f\n", mono_ms());
    std::fflush(stdout);
    if (const char* script = std::getenv("BENCH_SCRIPT"))
      webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  if (name && std::string(name) == "report") {
    std::printf("report %s\n", body.c_str());
    std::fflush(stdout);
  }
  if (name && std::string(name) == "task_echo") {
    g_thread_pool_push(
        workers, new Handoff{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(body)}, nullptr);
    return;
  }
  if (auto at = body.find("\"size\":"); at != std::string::npos) {
    std::string bytes(std::strtoul(body.c_str() + at + 7, nullptr, 10), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    return respond(request, "application/octet-stream", std::move(bytes));
  }
  respond(request, "application/json", body.empty() ? "null" : body);
}

}  // namespace

int main() {
  trace("main");
  // As many workers as the shell's runtime has on this machine.
  workers = g_thread_pool_new(
      on_worker, nullptr, static_cast<gint>(std::clamp(g_get_num_processors() / 2, 2u, 4u)), FALSE, nullptr);
  gtk_init(nullptr, nullptr);
  trace("display");
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "bare", on_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "bare");
  trace("window");
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
  trace("view");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  trace("load");
  gtk_main();
}
