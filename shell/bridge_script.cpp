/*
 * Builds the JavaScript that serves as each page's half of the call bridge, with this start's key
 * and the call endpoint written into it. The script runs once per page, because it returns early
 * if `window.__shell` exists. It defines `__shell` as a frozen, non-writable, non-configurable
 * object. Its `invoke` posts a call with the key and the percent-encoded name as headers, and
 * sends ArrayBuffers and typed arrays as octet-stream and anything else as JSON. A reply is read
 * as bytes or JSON by its Content-Type, and a failed reply is thrown as its body, parsed as JSON
 * when it parses. `listen` registers a handler in a callback table that `__fire` reaches by id,
 * and a once entry is removed before it runs.
 */
#include "shell/window_private.hpp"

#include <string>
#include <string_view>

namespace shell {

// The page's side of the bridge, injected before any page script runs. The key and endpoint are filled in per
// start; the page cannot read them, only use them through invoke, and cannot reach into a call it makes.
std::string bridge_script(std::string_view key, std::string_view endpoint) {
  // The raw string ends only at `)JS"`, so the script can hold quotes, backslashes and parentheses
  // as written; the two placeholders sit inside JS double-quoted literals.
  std::string s = R"JS((() => {
  if (window.__shell) return;
  const key = "@KEY@";
  const endpoint = "@ENDPOINT@";
  // Everything a call uses is taken now, before any page script runs, and what is handed to fetch has no
  // prototype: nothing the page defines later sees a request (its key) or rewrites it.
  const post = window.fetch.bind(window);
  const apply = Reflect.apply;
  const bare = () => Object.create(null);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const isView = ArrayBuffer.isView;
  const Buffer = ArrayBuffer;
  const startsWith = String.prototype.startsWith;
  const getter = (type, name) => Object.getOwnPropertyDescriptor(type.prototype, name).get;
  const responseOk = getter(Response, "ok");
  const responseHeaders = getter(Response, "headers");
  const { text, json, arrayBuffer } = Response.prototype;
  const header = Headers.prototype.get;
  const callbacks = bare();
  let next = 1;
  function callback(fn, once = false) {
    const id = next++;
    const entry = bare();
    entry.fn = fn;
    entry.once = once;
    callbacks[id] = entry;
    return id;
  }
  function uncallback(id) {
    delete callbacks[id];
  }
  async function invoke(name, args = {}) {
    const raw = args instanceof Buffer || isView(args);
    const headers = bare();
    headers["X-Shell-Key"] = key;
    headers["X-Shell-Call"] = encode(name);
    headers["Content-Type"] = raw ? "application/octet-stream" : "application/json";
    const init = bare();
    init.method = "POST";
    init.headers = headers;
    init.body = raw ? args : stringify(args ?? {});
    const res = await post(endpoint, init);
    const type = apply(header, apply(responseHeaders, res, []), ["Content-Type"]) || "";
    if (!apply(responseOk, res, [])) {
      const body = await apply(text, res, []);
      let error = body;
      try {
        error = parse(body);
      } catch {}
      throw error;
    }
    if (apply(startsWith, type, ["application/octet-stream"])) return await apply(arrayBuffer, res, []);
    return await apply(json, res, []);
  }
  async function listen(event, handler, target = { kind: "Any" }) {
    const id = callback(handler);
    const eventId = await invoke("plugin:event|listen", { event, target, handler: id });
    return () => {
      uncallback(id);
      return invoke("plugin:event|unlisten", { event, eventId });
    };
  }
  function fire(id, message) {
    const c = callbacks[id];
    if (!c) return;
    if (c.once) delete callbacks[id];
    try {
      c.fn(message);
    } catch (e) {
      console.error(e);
    }
  }
  Object.defineProperty(window, "__shell", {
    value: Object.freeze({ invoke, listen, callback, uncallback, __fire: fire }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";
  // Each placeholder occurs once in the literal, so one find per placeholder is enough; the key is
  // written in before the endpoint is searched for.
  for (auto [from, to] :
       {std::pair<std::string_view, std::string_view>{"@KEY@", key}, {"@ENDPOINT@", endpoint}})
    s.replace(s.find(from), from.size(), to);
  return s;
}

}  // namespace shell
