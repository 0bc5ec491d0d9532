import { beforeEach, describe, expect, test } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { installShell, refuse, type Answer } from '../testing/fakeShell'
import { boxes, useBoxes } from './boxes'

const folders: Answer = ({ directory }) => (directory === 6 ? '/home/u/Documents' : '/home/u/Downloads')
const torrents = { kind: 'Torrent files', extensions: ['torrent'] }
const open = { folder: false, either: false, multiple: false, kind: '', extensions: [] }

beforeEach(() => setActivePinia(createPinia()))

test('the six boxes, in order, with their commands and arguments', async () => {
  const shell = installShell({ 'plugin:path|resolve_directory': folders, dialog_open: [], dialog_save: '' })
  for (const box of boxes) await box.put()
  expect(boxes.map((b) => b.label)).toEqual([
    'Open torrents',
    'Open any file',
    'Choose a folder',
    'Open a file or folder',
    'Choose folders',
    'Save a torrent',
  ])
  expect(shell.calls.filter(([n]) => n.startsWith('dialog_'))).toEqual([
    ['dialog_open', { ...open, multiple: true, start: '/home/u/Downloads', ...torrents }],
    ['dialog_open', { ...open, start: '/home/u/Documents' }],
    ['dialog_open', { ...open, folder: true, start: '/home/u/Documents' }],
    ['dialog_open', { ...open, either: true, start: '/home/u/Documents' }],
    ['dialog_open', { ...open, folder: true, multiple: true, start: '/home/u/Downloads' }],
    ['dialog_save', { start: '/home/u/Documents', name: 'new.torrent', ...torrents }],
  ])
})

test('a folder the shell cannot name leaves the start to the system', async () => {
  const shell = installShell({ 'plugin:path|resolve_directory': refuse('unknown path'), dialog_open: [] })
  await boxes[0].put()
  expect(shell.calls.at(-1)?.[1].start).toBe('')
})

describe('runBox', () => {
  test.each([
    ['Choose folders', 'dialog_open', ['/a/one', '/b/two'], 'Choose folders: chose /a/one, /b/two'],
    ['Choose folders', 'dialog_open', [], 'Choose folders: cancelled'],
    ['Choose folders', 'dialog_open', ['', '/b/two'], 'Choose folders: chose /b/two'],
    [
      'Save a torrent',
      'dialog_save',
      '/home/u/Documents/new.torrent',
      'Save a torrent: chose /home/u/Documents/new.torrent',
    ],
    ['Save a torrent', 'dialog_save', '', 'Save a torrent: cancelled'],
  ])('%s answering %j', async (label, command, answer, status) => {
    installShell({ 'plugin:path|resolve_directory': folders, [command]: answer })
    const store = useBoxes()
    await store.runBox(
      label,
      boxes.find((b) => b.label === label)!,
    )
    expect(store.status).toBe(status)
  })

  test('the status says the box is up while it is, and a failure in its own words', async () => {
    let fail: (text: string) => void = () => {}
    installShell({
      'plugin:path|resolve_directory': folders,
      dialog_open: () => new Promise((_, reject) => (fail = reject)),
    })
    const store = useBoxes()
    expect(store.status).toBe('')
    const running = store.runBox('File, Open\u2026', boxes[0])
    expect(store.status).toBe('File, Open\u2026: the box is up')
    await new Promise((resolve) => setTimeout(resolve))
    fail('the path chosen is not text: /x/\ufffd')
    await running
    expect(store.status).toBe('File, Open\u2026: the path chosen is not text: /x/\ufffd')
  })
})
