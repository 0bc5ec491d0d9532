// The page origin's scheme: the page's files, and the call bridge's endpoint that hands calls to the program.

#include <libsoup/soup.h>
#include <sys/random.h>

#include <cerrno>
#include <span>

#include "kestle/excerpt.hpp"
#include "shell/call_check.hpp"
#include "shell/payload.hpp"
#include "shell/trace.hpp"
#include "shell/window_private.hpp"

namespace shell {
namespace {

// Most names need no decoding; they skip GLib's copy.
std::string percent_decoded(std::string_view s) {
  // Names without a '%' are returned as they are; any other name goes through GLib, and a null
  // result, as for an escape GLib can't decode, becomes an empty name.
  if (s.find('%') == std::string_view::npos) return std::string(s);
  gchar* out = g_uri_unescape_string(std::string(s).c_str(), nullptr);
  std::string r = out ? out : "";
  g_free(out);
  return r;
}

struct Header {
  const char* name;
  const char* value;
};

// Hands a string's or a vector's bytes to GLib without copying them.
template <class Buffer>
GBytes* bytes_taking(Buffer buffer) {
  // The buffer is moved to the heap so the address GLib keeps stays valid. The free function
  // deletes that heap object when the last GBytes reference is dropped.
  auto* heap = new Buffer(std::move(buffer));
  return g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<Buffer*>(p); }, heap);
}

// Takes over the caller's reference to body. The memory stream holds its own reference, so body is
// released at once, and the stream is released once the response holds it.
void respond(WebKitURISchemeRequest* request, int status, const char* type, GBytes* body,
             std::span<const Header> headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  g_bytes_unref(body);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the type from the headers, which replace what set_content_type gave.
  soup_message_headers_append(h, "Content-Type", type);
  // Extra headers follow Content-Type. Their strings only have to live until this call returns,
  // which is why serve can point into the page answer's own strings.
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value);
  webkit_uri_scheme_response_set_http_headers(response, h);
  // The request is finished exactly once here, and the local reference to the response is dropped
  // afterwards.
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Calls are answered many times a second: nothing here copies the answer's bytes.
void respond_answer(WebKitURISchemeRequest* request, const std::string& origin, Answer answer) {
  // Every call answer, whether success or refusal, names the configured origin for cross-origin
  // reads and forbids caching.
  const Header headers[] = {{"Access-Control-Allow-Origin", origin.c_str()}, {"Cache-Control", "no-store"}};
  // Raw bytes go out unchanged with status 200.
  if (answer.kind == Answer::Kind::bytes)
    return respond(request, 200, "application/octet-stream", bytes_taking(std::move(answer.bytes)), headers);
  // A JSON answer gets 200 and an error answer gets 400, both serialized compactly. The replace
  // handler substitutes invalid UTF-8 in strings instead of throwing while dumping.
  respond(request, answer.kind == Answer::Kind::json ? 200 : 400, "application/json",
          bytes_taking(answer.value.dump(-1, ' ', false, Json::error_handler_t::replace)), headers);
}

// Collects the whole body in 64 KiB chunks. A request with no body stream yields an empty vector,
// and a read error ends the loop like end of stream, keeping what was already read.
std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  std::uint8_t chunk[65536];
  for (;;) {
    const gssize n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(in);
  return body;
}

}  // namespace

// Fills 32 bytes from getrandom, retrying after short reads and EINTR; any other failure is fatal.
// It returns them as 64 lowercase hex characters.
std::string invocation_key() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      fatal("no random bytes for the invocation key");
  }
  // Each byte becomes two characters, high nibble first: 0xa7 gives b >> 4 = 10, which is 'a', and
  // b & 15 = 7, which is '7'.
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key.push_back(hex[b >> 4]);
    key.push_back(hex[b & 15]);
  }
  return key;
}

// The callback's data must be the GtkLoop the scheme was registered with; the request is served
// inside guarded.
void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  guarded([&] { WindowAccess::serve(*static_cast<GtkLoop*>(data), request); });
}

void GtkLoop::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Only an exact match with the invoke path reaches the call bridge. Every other path, including
  // a missing one, is answered by page_answer from the full URI.
  if (path && std::string_view(path) == kInvokePath) return handle_call(request);
  trace_start("serve ", path ? path : "");
  auto a = page_answer(*config_.files, config_.origin, config_.policy, uri ? uri : "");
  std::vector<Header> headers;
  for (const auto& [name, value] : a.headers) headers.push_back({name.c_str(), value.c_str()});
  respond(request, a.status, a.content_type.c_str(), bytes_taking(std::move(a.body)), headers);
}

// Runs in this order: arrival checks, name decoding, body reading and parsing, then a built-in or
// the app. Every refusal is sent as a 400 JSON error with the same headers as a normal answer.
void GtkLoop::handle_call(WebKitURISchemeRequest* request) {
  auto refuse = [&](std::string text) {
    respond_answer(request, config_.origin, Answer::fail(std::move(text)));
  };
  // Keeps a missing value distinct from an empty one, so check_call can tell an absent header from
  // an empty header.
  auto optional = [](const char* s) { return s ? std::optional<std::string_view>(s) : std::nullopt; };
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto header = [&](const char* name) {
    return optional(headers ? soup_message_headers_get_one(headers, name) : nullptr);
  };
  // caller is null when window_of finds no window for the web view. The arrival records that fact
  // instead of dereferencing it.
  auto caller = window_of(webkit_uri_scheme_request_get_web_view(request));
  const CallArrival arrival{
      headers != nullptr,    optional(webkit_uri_scheme_request_get_http_method(request)),
      header("X-Shell-Key"), header("Origin"),
      caller != nullptr,     optional(caller ? webkit_web_view_get_uri(caller->webview()) : nullptr),
      header("X-Shell-Call")};
  // On success this yields the name as the page sent it, still percent-encoded; otherwise it
  // yields the refusal text.
  auto checked = check_call(arrival, key_, config_.origin);
  if (!checked) return refuse(std::move(checked.error()));
  // For example, "engine%5Fsend" becomes "engine_send".
  std::string name = percent_decoded(*checked);
  trace_start("call ", name);

  std::vector<std::uint8_t> body = read_body(request);
  // headers is non-null here, because check_call refuses an arrival without headers.
  const char* type = soup_message_headers_get_content_type(headers, nullptr);
  Payload payload;
  // Only an exact octet-stream type passes the body through as bytes. Any other type, or no type
  // at all, is parsed as JSON, so an empty body sent as JSON is refused.
  if (type && std::string_view(type) == "application/octet-stream") {
    payload = std::move(body);
  } else {
    auto args = parse_payload(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!args) return refuse("the arguments of " + kestle::excerpt(name) + " can't be read: " + args.error());
    payload = std::move(*args);
  }

  if (AccessList::is_builtin(name)) {
    // Past the checks, the call comes from the page's own origin.
    if (auto ok = config_.access.check(name, caller->label(), true); !ok) return refuse(ok.error());
    // Built-ins take JSON arguments, so a bytes payload reaches them as an empty object.
    const Json args = std::holds_alternative<Json>(payload) ? std::get<Json>(payload) : Json::object();
    return respond_answer(request, config_.origin, builtin_operation(*this, *caller, name, args));
  }
  // Without an app, only built-in names can be answered.
  if (!app_) return refuse("command " + kestle::excerpt(name) + " not found");

  // The extra reference keeps the request alive until the reply arrives, which may be later and on
  // another thread. finish drops that reference after answering.
  g_object_ref(request);
  Reply reply([this, request](Answer answer) {
    auto finish = [this, request, answer = std::move(answer)]() mutable {
      respond_answer(request, config_.origin, std::move(answer));
      g_object_unref(request);
    };
    // A reply sent on the thread that owns the default main context answers at once; from any
    // other thread, finish is posted to the loop.
    if (g_main_context_is_owner(g_main_context_default()))
      finish();
    else
      post(std::move(finish));
  });
  // The call carries the caller window's label, and the reply closure captures this loop, so the
  // loop must outlive any pending reply.
  app_->invoke(Call{std::move(name), std::move(payload), caller->label(), std::move(reply)});
}

}  // namespace shell
