// End-to-end harness: drives a program built on the shell through WebKit's WebDriver server, as a browser test
// drives a browser.
//
//   import { launch } from "./harness.mjs";
//   const app = await launch({ program: process.env.QUILLMAR_PROGRAM, args: [] });  // --automation is added
//   await app.invoke("paths_status");          // any command or built-in operation, by name; throws its error text
//   const off = await app.listen("menu");     // collects events; app.events("menu") reads them
//   await app.execute("return document.title"); await app.screenshot();  // plain WebDriver, PNG bytes
//   const id = await app.windowId(); await app.focus(id); app.xdotool("key", "ctrl+o")  // keys from the X server
//   const code = await app.close();            // ends the session; the program closes, its exit code comes back
//
// Each test gets a fresh HOME and XDG folders (app.home), its own driver port and its own session bus when run
// through `dbus-run-session` (CTest does that: see CMakeLists.txt). The display comes from the environment
// (xvfb-run). Run one file by hand with:
//   xvfb-run -a dbus-run-session -- env QUILLMAR_PROGRAM=build/quillmar node --test tests/e2e/window.test.mjs

import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, existsSync, mkdirSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer()
    s.unref()
    s.on('error', reject)
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

async function waitForDriver(base, driver) {
  for (let i = 0; i < 200; i++) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${driver.exitCode}`)
    try {
      const r = await fetch(`${base}/status`)
      if (r.ok) return
    } catch {}
    await sleep(50)
  }
  throw new Error('WebKitWebDriver did not come up')
}

class Session {
  constructor(driver, base, id, home, exitFile) {
    Object.assign(this, { driver, base, id, home, exitFile })
    this.collected = new Map()
  }

  async command(method, path, body) {
    const r = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const json = await r.json()
    if (!r.ok)
      throw Object.assign(new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`), {
        code: json.value?.error,
      })
    return json.value
  }

  execute(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args })
  }

  executeAsync(script, ...args) {
    return this.command('POST', '/execute/async', { script, args })
  }

  // Calls a command or built-in operation through the page's bridge. Raw byte answers come back as
  // { bytes: length, sum } so large answers need not cross the WebDriver wire.
  async invoke(name, args = {}) {
    const r = await this.executeAsync(
      `const [name, args, done] = arguments;
       window.__shell.invoke(name, args).then(
         (v) => {
           if (v instanceof ArrayBuffer) {
             const b = new Uint8Array(v); let sum = 0; for (const x of b) sum = (sum + x) % 65521;
             done({ ok: { bytes: b.length, sum } });
           } else done({ ok: v === undefined ? null : v });
         },
         (e) => done({ err: typeof e === "string" ? e : String(e) }));`,
      name,
      args,
    )
    if ('err' in r) {
      const e = new Error(r.err)
      e.text = r.err
      throw e
    }
    return r.ok
  }

  // Starts collecting an event on the page; events(name) answers what arrived so far.
  async listen(event) {
    await this.executeAsync(
      `const [event, done] = arguments;
       window.__e2eEvents ??= {};
       window.__e2eEvents[event] ??= [];
       window.__shell.listen(event, (m) => window.__e2eEvents[event].push(m)).then(() => done(true), (e) => done(String(e)));`,
      event,
    )
  }

  events(event) {
    return this.execute(`return (window.__e2eEvents ?? {})[arguments[0]] ?? [];`, event)
  }

  async waitFor(check, what = 'condition', ms = 10000) {
    const end = Date.now() + ms
    for (;;) {
      const v = await check()
      if (v) return v
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
      await sleep(50)
    }
  }

  xdotool(...args) {
    return execFileSync('xdotool', args, { encoding: 'utf8' }).trim()
  }

  // The program's visible main window on the display, found by its process too: the display is shared, and a
  // program an earlier test ran may still be closing a window of the same title.
  async windowId() {
    const pid = String(await this.invoke('process_id'))
    return this.waitFor(() => {
      try {
        return this.xdotool('search', '--all', '--onlyvisible', '--pid', pid, '--name', '^quillmar$').split(
          '\n',
        )[0]
      } catch {
        return null
      }
    }, `the window of process ${pid}`)
  }

  // Gives the window the keyboard and waits until the page has it, so the keys typed next reach it.
  async focus(id) {
    await this.waitFor(async () => {
      this.xdotool('windowfocus', '--sync', id)
      return await this.execute('return document.hasFocus()')
    }, 'the page to have the focus')
  }

  // The addresses and paths the program handed to the desktop to open, in order.
  opened() {
    const file = join(this.home, 'opened')
    return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []
  }

  async screenshot() {
    // Two animation frames first, so what is painted is what the page set.
    await this.executeAsync(
      `const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`,
    )
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64')
  }

  // Ends the session; the program then closes. Answers its exit code.
  async close() {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' })
    } catch {}
    const code = await this.exitCode()
    await this.stopDriver()
    return code
  }

  // The program's exit code once it has ended by itself.
  async exitCode(ms = 15000) {
    const end = Date.now() + ms
    while (!existsSync(this.exitFile) || readFileSync(this.exitFile, 'utf8').trim() === '') {
      if (Date.now() > end) return null
      await sleep(50)
    }
    return Number(readFileSync(this.exitFile, 'utf8').trim())
  }

  // Stops the driver and removes the test's home, unless a later launch is to start from it again.
  async stopDriver({ keepHome = false } = {}) {
    if (this.driver.exitCode === null) {
      this.driver.kill('SIGTERM')
      await new Promise((r) => this.driver.once('exit', r))
    }
    if (keepHome) return
    // The program's last writes may still be landing: try again briefly.
    for (let i = 0; i < 20; i++) {
      try {
        rmSync(this.home, { recursive: true, force: true })
        break
      } catch {
        await sleep(100)
      }
    }
  }
}

// This process's environment with every per-user folder inside `home`, and no installed-copy override.
export function homeEnv(home) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
  }
  delete env.LOCALAPPDATA
  return env
}

// Starts WebKitWebDriver and a session whose browser is the program, given `args` after "--automation".
export async function launch({ program = process.env.QUILLMAR_PROGRAM, args = [], env = {}, home } = {}) {
  if (!program) throw new Error('no program: set QUILLMAR_PROGRAM')
  home ??= mkdtempSync(join(tmpdir(), 'e2e-'))
  for (const d of ['.config', '.local/share', '.cache', 'runtime'])
    mkdirSync(join(home, d), { recursive: true, mode: 0o700 })
  // What the program opens with the desktop's default programs is written down here instead of starting one.
  const opened = join(home, 'opened')
  mkdirSync(join(home, '.local/share/applications'), { recursive: true })
  writeFileSync(
    join(home, '.local/share/applications/e2e-open.desktop'),
    `[Desktop Entry]\nType=Application\nName=e2e\nExec=sh -c 'echo "$1" >> ${opened}' sh %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n`,
  )
  writeFileSync(
    join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=e2e-open.desktop\nx-scheme-handler/https=e2e-open.desktop\ninode/directory=e2e-open.desktop\n',
  )
  const exitFile = join(home, 'exit-code')
  // A home started from again must not answer the last run's code.
  rmSync(exitFile, { force: true })
  const port = await freePort()
  const driverEnv = { ...homeEnv(home), E2E_PROGRAM: program, E2E_EXIT_FILE: exitFile, ...env }
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: driverEnv,
    stdio: ['ignore', 'inherit', 'inherit'],
  })
  const base = `http://127.0.0.1:${port}`
  await waitForDriver(base, driver)
  const r = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: {
          // Refused navigations wait for the page-load time-out: keep it short.
          timeouts: { pageLoad: 3000, script: 30000 },
          'webkitgtk:browserOptions': {
            binary: join(here, 'record-exit.sh'),
            args: ['--automation', ...args],
          },
        },
      },
    }),
  })
  const json = await r.json()
  if (!r.ok) {
    driver.kill('SIGTERM')
    throw new Error(`no session: ${json.value?.message}`)
  }
  const session = new Session(driver, base, json.value.sessionId, home, exitFile)
  try {
    // Scripts wait for the first page load and give up after the short page-load time-out; on a busy machine
    // the load can take longer, so that time-out means "not yet".
    const bridge = () =>
      session.execute('return !!window.__shell').catch((e) => {
        if (e.code === 'timeout') return false
        throw e
      })
    await session.waitFor(bridge, 'the bridge', 60000)
  } catch (e) {
    // A failed start leaves no program or driver behind to keep the test file from ending.
    await session.close()
    throw e
  }
  return session
}
