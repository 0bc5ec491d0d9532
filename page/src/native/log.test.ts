import { describe, expect, test } from 'vitest'
import { installShell, refuse } from '../testing/fakeShell'
import { logFolder, logLine, logStart, logStick } from './log'

describe('log client', () => {
  test.each([
    [true, '/home/ana', '/home/ana/quillmar-logs'],
    [true, 'C:\\Users\\ana', 'C:\\Users\\ana/quillmar-logs'],
    [true, '', ''],
    [false, '/home/ana', ''],
  ])('logFolder(%s, %j) is %j', (record, home, folder) => {
    expect(logFolder(record, home)).toBe(folder)
  })

  test('lines are sent without waiting, and a refusal leaves no trace', async () => {
    const shell = installShell({ log_line: refuse('log: refused'), log_stick: refuse('log: refused') })
    expect(logLine('engine: x')).toBeUndefined()
    expect(logStick('report')).toBeUndefined()
    await new Promise((r) => setTimeout(r))
    expect(shell.calls).toEqual([
      ['log_line', { text: 'engine: x' }],
      ['log_stick', { text: 'report' }],
    ])
  })

  test('logStart asks for the folder logFolder makes and passes a refusal on unchanged', async () => {
    const shell = installShell({ log_start: '/home/ana/quillmar-logs/a.log' })
    expect(await logStart(true, '/home/ana')).toBe('/home/ana/quillmar-logs/a.log')
    await logStart(false, '/home/ana')
    expect(shell.calls).toEqual([
      ['log_start', { folder: '/home/ana/quillmar-logs' }],
      ['log_start', { folder: '' }],
    ])
    installShell({ log_start: refuse('log: already started') })
    await expect(logStart(true, '/h')).rejects.toBe('log: already started')
  })
})
