#include "shell/window_private.hpp"

#include <string>
#include <string_view>

namespace shell {

// The page's side of the bridge, injected before any page script runs. The key and endpoint are filled in per
// start; the page cannot read them, only use them through invoke.
std::string bridge_script(std::string_view key, std::string_view endpoint) {
  std::string s = R"JS((() => {
  if (window.__shell) return;
  const key = "@KEY@";
  const endpoint = "@ENDPOINT@";
  const callbacks = new Map();
  let next = 1;
  const post = window.fetch.bind(window);
  function callback(fn, once = false) {
    const id = next++;
    callbacks.set(id, { fn, once });
    return id;
  }
  function uncallback(id) {
    callbacks.delete(id);
  }
  async function invoke(name, args = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const res = await post(endpoint, {
      method: "POST",
      headers: {
        "X-Shell-Key": key,
        "X-Shell-Call": encodeURIComponent(name),
        "Content-Type": raw ? "application/octet-stream" : "application/json",
      },
      body: raw ? args : JSON.stringify(args ?? {}),
    });
    const type = res.headers.get("Content-Type") || "";
    if (!res.ok) {
      const text = await res.text();
      let error = text;
      try {
        error = JSON.parse(text);
      } catch {}
      throw error;
    }
    if (type.startsWith("application/octet-stream")) return await res.arrayBuffer();
    return await res.json();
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
    const c = callbacks.get(id);
    if (!c) return;
    if (c.once) callbacks.delete(id);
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
  for (auto [from, to] :
       {std::pair<std::string_view, std::string_view>{"@KEY@", key}, {"@ENDPOINT@", endpoint}})
    s.replace(s.find(from), from.size(), to);
  return s;
}

}  // namespace shell
