// The real program under input it must refuse: calls nested far too deep, page script that lies in wait for
// the bridge's secrets, and an engine that stops talking but will not quit. Each refusal is clear and the
// program answers on.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { test } from 'node:test'

import { launch } from './harness.mjs'

// A call whose named member nests `depth` arrays, sent through the page's own bridge.
function deepCall(app, name, member, depth) {
  return app.executeAsync(
    `const [name, member, depth, done] = arguments;
     let value = 0;
     for (let i = 0; i < depth; i++) value = [value];
     window.__shell.invoke(name, { first: 1, [member]: value }).then(
       (v) => done({ ok: v }), (e) => done({ err: typeof e === "string" ? e : String(e) }));`,
    name,
    member,
    depth,
  )
}

test('calls nested far too deep are refused and the program answers on', async () => {
  const app = await launch()
  try {
    // The page's own JSON writer goes no deeper than this; past 2048 levels the depth is what matters.
    const cases = [
      ['log_line', 'first', 30000],
      ['log_line', 'text', 30000],
      ['plugin:app|version', 'payload', 30000],
      ['plugin:event|emit', 'payload', 30000],
    ]
    for (const [name, member, depth] of cases) {
      const answer = await deepCall(app, name, member, depth)
      assert.match(answer.err ?? '', /nests deeper than 2048 levels/, `${name} ${member}`)
    }
    assert.equal(typeof (await app.invoke('process_id')), 'number')
    assert.equal(typeof (await app.invoke('plugin:app|version')), 'string')
  } finally {
    assert.equal(await app.close(), 0)
  }
})

test('page script defined after the bridge neither sees a call nor rewrites it', async () => {
  const app = await launch()
  try {
    const r = await app.executeAsync(
      `const done = arguments[0];
       const seen = [];
       const stringify = JSON.stringify;
       const note = (what, value) => {
         let text = "";
         try { text = stringify(value) ?? "" } catch {}
         if (text.includes("X-Shell")) seen.push(what + " " + text);
       };
       // Getters on the prototypes that a request's init and headers objects would be read through.
       const names = ["signal", "headers", "body", "method", "mode", "credentials", "cache", "redirect", "referrer",
                      "referrerPolicy", "integrity", "keepalive", "priority", "duplex", "window", Symbol.iterator];
       for (const name of names)
         Object.defineProperty(Object.prototype, name, { configurable: true, get() { note(String(name), this) } });
       const fetch = window.fetch;
       window.fetch = (...a) => { note("fetch", a); seen.push("fetch"); return fetch(...a) };
       // A body written by this would lack the text, and the call would fail.
       JSON.stringify = () => "{}";
       const restore = () => {
         for (const name of names) delete Object.prototype[name];
         window.fetch = fetch;
         JSON.stringify = stringify;
       };
       window.__shell.invoke("log_line", { text: "as the page wrote it" }).then(
         (v) => { restore(); done({ ok: v, seen }) },
         (e) => { restore(); done({ err: String(e), seen }) });`,
    )
    assert.deepEqual(r, { ok: null, seen: [] })
    assert.equal(typeof (await app.invoke('process_id')), 'number')
  } finally {
    assert.equal(await app.close(), 0)
  }
})

test('an engine that closes its output and ignores quit still ends with the program', async () => {
  const app = await launch()
  let pid = 0
  try {
    await app.waitFor(async () => (await app.invoke('engine_status')).running, 'the engine')
    pid = (await app.invoke('engine_status')).pid
    assert.equal(await app.invoke('engine_send', { line: '{"command":"ignore_quit"}' }), null)
    assert.equal(await app.invoke('engine_send', { line: '{"command":"close_stdout"}' }), null)
    // Its output has ended but it runs, and the status says so.
    await app.waitFor(() => !existsSync(`/proc/${pid}/fd/1`), 'the output closed')
    assert.equal((await app.invoke('engine_status')).running, true)
  } finally {
    assert.equal(await app.close(), 0)
  }
  assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' }, 'the engine outlived the program')
})

test('sizes and places past what the display holds are kept within it', async () => {
  const app = await launch()
  try {
    const set = (op, value) => app.invoke(`plugin:window|${op}`, { value: { Logical: value } })
    assert.equal(await set('set_size', { width: 30000, height: 30000 }), null)
    assert.equal(await set('set_position', { x: 40000, y: 0 }), null)
    assert.equal(await set('set_size', { width: 100000, height: 50000 }), null)
    const screen = (await app.invoke('plugin:window|primary_monitor')).size
    await app.waitFor(async () => {
      const size = await app.invoke('plugin:window|outer_size')
      return size.width <= screen.width && size.height <= screen.height
    }, 'a size within the display')
    assert.equal(typeof (await app.invoke('process_id')), 'number')
  } finally {
    assert.equal(await app.close(), 0)
  }
})
