// The shell's bridge, page serving, access list, events and window operations, through the shell's own test
// program (QUILLMAR_SHELL_HOST) in a real WebKitGTK window.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { connect } from 'node:net'
import { after, before, describe, test } from 'node:test'

import { launch } from './harness.mjs'

const host = process.env.QUILLMAR_SHELL_HOST

describe('shell', () => {
  let app
  before(async () => {
    app = await launch({ program: host, args: ['--visible'] })
  })
  after(async () => {
    assert.equal(await app.close(), 0)
  })

  test('calls answer JSON, raw bytes, errors and late answers', async () => {
    assert.deepEqual(await app.invoke('echo', { a: [1, 'ü', null], b: { c: true } }), {
      a: [1, 'ü', null],
      b: { c: true },
    })
    assert.equal(await app.invoke('window_label'), 'main')
    assert.equal(await app.invoke('later', { ms: 20 }), 'later')
    const size = 10 * 1024 * 1024
    let sum = 0
    for (let i = 0; i < size; i++) sum = (sum + (i % 251)) % 65521
    assert.deepEqual(await app.invoke('bytes', { size }), { bytes: size, sum })
    await assert.rejects(app.invoke('fail', { text: 'no edge named ' }), { text: 'no edge named ' })
    await assert.rejects(app.invoke('nope'), { text: 'command nope not found' })
    // Bytes go to the program as bytes.
    const back = await app.executeAsync(
      `const done = arguments[0];
       window.__shell.invoke("echo", new Uint8Array([0, 1, 255])).then((b) => done([...new Uint8Array(b)]), (e) => done(String(e)));`,
    )
    assert.deepEqual(back, [0, 1, 255])
  })

  test("calls without this start's key are refused", async () => {
    const r = await app.executeAsync(
      `const done = arguments[0];
       Promise.all([
         fetch("/__shell/invoke", { method: "POST", headers: { "X-Shell-Call": "echo", "Content-Type": "application/json" }, body: "{}" }),
         fetch("/__shell/invoke", { method: "POST", headers: { "X-Shell-Key": "0".repeat(64), "X-Shell-Call": "echo", "Content-Type": "application/json" }, body: "{}" }),
       ]).then(async (rs) => done(await Promise.all(rs.map(async (r) => [r.status, await r.text()]))), (e) => done(String(e)));`,
    )
    for (const [status, text] of r) {
      assert.equal(status, 400)
      assert.equal(JSON.parse(text), "the call does not carry this start's key")
    }
  })

  test("the page's files are served with types, origin and policy", async () => {
    const answers = await app.executeAsync(
      `const done = arguments[0];
       const paths = ["/", "/connection", "/assets/nope.js", "/index.html?x=1#y", "/assets/main-f1xture0.js", "/assets/main-f1xture0.css"];
       Promise.all(paths.map(async (p) => {
         const r = await fetch(p);
         return { p, status: r.status, type: r.headers.get("Content-Type"), csp: r.headers.get("Content-Security-Policy"),
                  acao: r.headers.get("Access-Control-Allow-Origin"), body: await r.text() };
       })).then(done, (e) => done(String(e)));`,
    )
    const script = answers.find(
      (a) => a.p.endsWith('.js') && a.status === 200 && a.type === 'text/javascript',
    )
    const hash = `'sha256-${createHash('sha256').update(script.body).digest('base64')}'`
    for (const a of answers) {
      assert.equal(a.status, 200, a.p)
      assert.equal(a.acao, 'quillmar://localhost', a.p)
      if (a.p.startsWith('/assets/main')) {
        assert.equal(a.csp, null, a.p)
        assert.equal(a.type, a.p.endsWith('.js') ? 'text/javascript' : 'text/css', a.p)
      } else {
        assert.match(a.type, /^text\/html/, a.p)
        assert.match(a.body, /<div id="app">/, a.p)
        assert.equal(
          a.csp,
          `default-src 'self'; connect-src 'self'; img-src 'self' data: blob:; script-src 'self' ${hash}`,
          a.p,
        )
      }
    }
  })

  test('the access list refuses what is not granted', async () => {
    for (const name of [
      'plugin:window|hide',
      'plugin:window|close',
      'plugin:window|set_title',
      'plugin:window|unmaximize',
      'plugin:dialog|open',
    ])
      await assert.rejects(app.invoke(name, { label: 'main' }), { text: `${name} is not allowed` })
    assert.equal(await app.invoke('plugin:app|version'), '0.0.1')
    assert.equal(await app.invoke('plugin:app|shell_version'), '0.1.0')
    assert.equal(await app.invoke('plugin:window|set_theme', { label: 'main', value: 'dark' }), null)
    assert.equal(await app.invoke('plugin:window|theme', { label: 'main' }), 'dark')
    assert.equal(await app.invoke('plugin:window|set_theme', { label: 'main', value: null }), null)
    await assert.rejects(app.invoke('plugin:window|set_theme', { label: 'main', value: 'blue' }))
  })

  test('window operations place, size and report the window', async () => {
    await app.invoke('plugin:window|show', { label: 'main' })
    assert.equal(await app.invoke('plugin:window|is_visible', { label: 'main' }), true)
    const scale = await app.invoke('plugin:window|scale_factor', { label: 'main' })
    assert.equal(typeof scale, 'number')
    await app.listen('window:resized')
    await app.invoke('plugin:window|set_size', {
      label: 'main',
      value: { Logical: { width: 640, height: 420 } },
    })
    await app.waitFor(async () => {
      const s = await app.invoke('plugin:window|inner_size', { label: 'main' })
      return s.width === 640 * scale && s.height === 420 * scale
    }, 'the new size')
    const resized = await app.waitFor(
      async () => (await app.events('window:resized')).at(-1),
      'a resized event',
    )
    assert.deepEqual(resized.payload, { width: 640 * scale, height: 420 * scale })
    assert.equal(resized.event, 'window:resized')

    await app.invoke('plugin:window|set_position', {
      label: 'main',
      value: { Physical: { x: 30 * scale, y: 40 * scale } },
    })
    await app.waitFor(async () => {
      const p = await app.invoke('plugin:window|outer_position', { label: 'main' })
      return p.x === 30 * scale && p.y === 40 * scale
    }, 'the new position')
    await assert.rejects(
      app.invoke('plugin:window|set_position', { label: 'main', value: { Logical: { x: 1e300, y: 0 } } }),
    )
    await assert.rejects(app.invoke('plugin:window|is_visible', { label: 'other' }), {
      text: 'window not found',
    })

    const monitors = await app.invoke('plugin:window|available_monitors')
    assert.ok(monitors.length >= 1)
    for (const m of [
      ...monitors,
      await app.invoke('plugin:window|primary_monitor'),
      await app.invoke('plugin:window|current_monitor'),
    ]) {
      assert.deepEqual(Object.keys(m).sort(), ['name', 'position', 'scaleFactor', 'size', 'workArea'])
      assert.ok(m.size.width > 0 && m.workArea.size.height > 0)
    }
    for (const op of ['is_minimized', 'is_fullscreen', 'is_maximized'])
      assert.equal(typeof (await app.invoke(`plugin:window|${op}`, { label: 'main' })), 'boolean')
  })

  test('events reach listeners until they unlisten', async () => {
    const ids = await app.executeAsync(
      `const done = arguments[0];
       window.got = [];
       const h = window.__shell.callback((m) => window.got.push(m));
       Promise.all([
         window.__shell.invoke("plugin:event|listen", { event: "ping", target: { kind: "Any" }, handler: h }),
         window.__shell.invoke("plugin:event|listen", { event: "ping", target: { kind: "AnyLabel", label: "elsewhere" }, handler: h }),
       ]).then(done, (e) => done(String(e)));`,
    )
    await app.invoke('emit', { event: 'ping', payload: 'one' })
    const got = await app.waitFor(async () => {
      const g = await app.execute('return window.got')
      return g.length ? g : null
    }, 'the event')
    assert.deepEqual(got, [{ event: 'ping', id: ids[0], payload: 'one' }])
    await app.invoke('plugin:event|unlisten', { event: 'ping', eventId: ids[0] })
    await app.invoke('emit', { event: 'ping', payload: 'two' })
    await app.invoke('echo')
    assert.deepEqual(await app.execute('return window.got.length'), 1)
    const paths = await Promise.all(
      [6, 7, 21].map((d) =>
        app.invoke('plugin:path|resolve_directory', { directory: d }).catch((e) => e.text),
      ),
    )
    assert.equal(paths[2], app.home)
  })

  test('navigation away from the page and new windows are refused', async () => {
    await app.execute(
      `window.opened = window.open("http://127.0.0.1:9/"); location.href = "http://127.0.0.1:9/";`,
    )
    await app.invoke('echo')
    assert.equal(
      await app.execute("return location.origin + '|' + (window.opened === null)"),
      'quillmar://localhost|true',
    )
  })
})

// Without --automation the inspector's address leaves the environment and nothing listens on it.
test('a normal run exposes no inspector', async () => {
  const port = 20000 + Math.floor(Math.random() * 20000)
  const child = spawn(host, [], {
    env: { ...process.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  await new Promise((resolve) =>
    child.stdout.on('data', (d) => String(d).includes('page ready') && resolve()),
  )
  const refused = await new Promise((resolve) => {
    const s = connect(port, '127.0.0.1')
    s.on('connect', () => (s.destroy(), resolve(false)))
    s.on('error', () => resolve(true))
  })
  child.kill('SIGTERM')
  assert.ok(refused, 'the inspector port answered')
})
