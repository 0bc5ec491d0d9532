// A display of a test's own, with screens of known sizes and places: an X server with the dummy video driver,
// whose sixteen outputs xrandr turns on, sizes and places as a user's screens would be, and no window manager,
// so a window goes exactly where it is put.
//
//   const display = await startDisplay()        // null when this machine cannot run it (see display.why)
//   display.screens([{ width: 1920, height: 1080 }, { width: 1280, height: 1024, x: 1920 }])  // the first is primary
//   display.env                                  // { DISPLAY } for the programs that should use it
//   display.stop()
import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const config = `
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2160
  EndSubSection
EndSection
`

export async function startDisplay() {
  if (process.getuid?.() !== 0) return { why: 'the dummy X server needs root' }
  const dir = mkdtempSync(join(tmpdir(), 'e2e-display-'))
  writeFileSync(join(dir, 'xorg.conf'), config)
  const server = spawn(
    'Xorg',
    [
      '-displayfd',
      '3',
      '-noreset',
      '-nolisten',
      'tcp',
      '-novtswitch',
      '-keeptty',
      '-config',
      join(dir, 'xorg.conf'),
      '-logfile',
      join(dir, 'xorg.log'),
    ],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] },
  )
  const number = await new Promise((resolve) => {
    let text = ''
    server.stdio[3].on('data', (chunk) => {
      text += chunk
      if (text.includes('\n')) resolve(text.trim())
    })
    server.once('exit', () => resolve(null))
    server.once('error', () => resolve(null))
  })
  if (number === null) {
    rmSync(dir, { recursive: true, force: true })
    return { why: 'Xorg with the dummy driver did not start' }
  }
  const env = { DISPLAY: `:${number}` }
  const xrandr = (...args) =>
    execFileSync('xrandr', args, { env: { ...process.env, ...env }, encoding: 'utf8' })
  const modes = new Set()
  return {
    env,
    xrandr,
    // Turns on one output per screen, in order, the first the primary, and the rest off.
    screens(list) {
      const args = []
      for (let i = 0; i < 16; i++) {
        const screen = list[i]
        if (!screen) {
          args.push('--output', `DUMMY${i}`, '--off')
          continue
        }
        const mode = `${screen.width}x${screen.height}`
        // The driver's own modes, offered to each output once (an output that has one already refuses it).
        if (!modes.has(`${i} ${mode}`)) {
          modes.add(`${i} ${mode}`)
          try {
            execFileSync('xrandr', ['--addmode', `DUMMY${i}`, mode], {
              env: { ...process.env, ...env },
              stdio: 'ignore',
            })
          } catch {}
        }
        args.push('--output', `DUMMY${i}`, '--mode', mode, '--pos', `${screen.x ?? 0}x${screen.y ?? 0}`)
        if (i === 0) args.push('--primary')
      }
      xrandr(...args)
      // A full query probes the outputs again, so those just turned on read as connected to programs that ask
      // only for the current state, as GDK does.
      xrandr('--query')
    },
    async stop() {
      if (server.exitCode === null) {
        server.kill('SIGTERM')
        await new Promise((r) => server.once('exit', r))
      }
      rmSync(dir, { recursive: true, force: true })
    },
  }
}
