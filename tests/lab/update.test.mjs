// The update of an installed copy from the project site, in the lab of run.sh: the lab's /etc/hosts names the
// site's host as this machine, where the test serves it with the lab's certificate, and the lab's trust store holds
// the lab's authority, so the program runs as it ships. The site serves a sidecar and an installer that records
// that it ran.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs'
import { createServer } from 'node:https'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'

import { identifierOf, makeHome, pageLog, start } from '../page_e2e/copies.mjs'

const host = 'quillmar.example'
const authority = process.env.LAB_AUTHORITY

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex')
const buttons = (app) =>
  app.execute(
    `return [...document.querySelectorAll('button')].map((b) => [b.textContent.trim(), b.disabled])`,
  )
const press = (app, words) =>
  app.execute(
    `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]).click()`,
    words,
  )

describe('update from the site', { skip: authority ? false : 'needs the lab of run.sh' }, () => {
  let record
  let installer
  let sidecar
  let server
  let identifier
  before(async () => {
    record = join(mkdtempSync(join(tmpdir(), 'update-lab-')), 'installer-ran')
    installer = Buffer.from(`#!/bin/sh\necho "$0" >> ${record}\n`)
    server = createServer(
      { key: readFileSync(join(authority, 'server.key')), cert: readFileSync(join(authority, 'server.pem')) },
      (request, answer) => {
        if (request.url === '/quillmar.exe.json') answer.end(sidecar)
        else if (request.url === '/quillmar.exe') answer.end(installer)
        else answer.writeHead(404).end()
      },
    )
    await new Promise((resolve) => server.listen(443, '127.0.0.1', resolve))
    identifier = await identifierOf()
  })
  after(() => server?.close())

  const describing = (fields = {}) =>
    JSON.stringify({
      version: '0.2.0',
      tick: Date.UTC(2030, 0, 1),
      size: installer.length,
      sha256: sha256(installer),
      ...fields,
    })

  // An installed copy that has checked the site at start.
  async function started(line) {
    rmSync(record, { force: true })
    const place = makeHome({ identifier, installed: true })
    const app = await start(place)
    await app.waitFor(() => pageLog(place, 1).some((l) => l.startsWith(line)), `"${line}" in the log`, 20000)
    await app.execute(`location.hash = '#/settings'`)
    return { place, app }
  }
  async function stop(app) {
    await app.invoke('lifecycle_exit').catch(() => {})
    await app.exitCode()
    await app.stopDriver()
  }

  test('a newer version is offered; the press downloads it, checks it and starts it', async () => {
    sidecar = describing()
    const { place, app } = await started('update: 0.2.0 from 2030-Jan-1 is the newest, next check ')
    await app.waitFor(
      async () => (await buttons(app)).some(([w, off]) => w === 'Update quillmar' && !off),
      'the button',
    )
    await press(app, 'Update quillmar')
    // The installer's line is whole once it ends with its line feed: the file is there a moment before.
    const ran = () => (existsSync(record) ? readFileSync(record, 'utf8') : '')
    await app.waitFor(() => ran().endsWith('\n'), 'the installer to run', 20000)
    const download = join(place.data, 'update', 'quillmar.exe')
    assert.equal(ran(), `${download}\n`)
    assert.ok(statSync(download).mode & 0o100)
    const lines = pageLog(place, 1)
    assert.ok(
      lines.includes(`update: downloading https://${host}/quillmar.exe to ${download}`),
      lines.join('\n'),
    )
    assert.ok(lines.includes(`update: starting ${download}, which asks this copy to exit`))
    await stop(app)
  })

  test("a download whose hash is not the sidecar's is never started and leaves no work folder", async () => {
    sidecar = describing({ sha256: sha256('another file') })
    const { place, app } = await started('update: 0.2.0 from ')
    await app.waitFor(async () => (await buttons(app)).some(([w]) => w === 'Update quillmar'), 'the button')
    await press(app, 'Update quillmar')
    const failed = 'update: could not install 0.2.0, the download is not the file the sidecar describes'
    await app.waitFor(() => pageLog(place, 1).includes(failed), 'the failed install', 20000)
    assert.equal(existsSync(join(place.data, 'update')), false)
    assert.equal(existsSync(record), false)
    await stop(app)
  })

  test("a sidecar past its limit fails the check with the download's words", async () => {
    sidecar = describing({ notes: 'x'.repeat(12288) })
    const { app } = await started('update: could not check, the answer ran past 12288 bytes')
    await app.waitFor(
      async () => (await buttons(app)).some(([w]) => w === 'Check for Update'),
      'the check button',
    )
    await stop(app)
  })
})
