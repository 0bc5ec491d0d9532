// @vitest-environment node
import { afterEach, expect, test, vi } from 'vitest'
import { homeResults, recordOf } from '../testing/checkRecord'
import { checkRows, nearEnd, stickSchedule, stickText } from './panel'

afterEach(() => {
  vi.useRealTimers()
})

test('the twenty check rows, empty before any check', () => {
  const labels = [
    'Local IPv4 address',
    'Public IPv4 address',
    'Public IPv4 over UDP',
    'IPv4 mapping',
    'IPv4 gateway',
    'Local IPv6 address',
    'Public IPv6 address',
    'Public IPv6 over UDP',
    'IPv6 mapping',
    'IPv6 gateway',
    'Interfaces',
    'DNS64',
    'Shared address space',
    'Firewall',
    'Firewall rules',
    'NAT-PMP',
    'PCP',
    'UPnP',
    'Router speaks',
    'Carrier-grade NAT',
  ]
  expect(checkRows(null)).toEqual(labels.map((label) => [label, '']))
  const filled = checkRows(recordOf(homeResults()))
  expect(filled.map(([label]) => label)).toEqual(labels)
  expect(filled[3]).toEqual(['IPv4 mapping', 'endpoint-independent, port kept'])
  expect(filled[9]).toEqual(['IPv6 gateway', 'fe80::1 on eth0 (Onboard Ethernet)'])
})

test('the stick text: one line a row, an empty line, then the log', () => {
  expect(
    stickText(
      [
        ['Session', 'stopped'],
        ['Alerts', ''],
      ],
      'line one\nline two',
    ),
  ).toBe('Session: stopped\nAlerts: \n\nline one\nline two')
})

test('changes within a second ride on one stick of the latest text', () => {
  vi.useFakeTimers()
  const stuck: string[] = []
  let text = 'a'
  const changed = stickSchedule(
    (t) => stuck.push(t),
    () => text,
  )
  changed()
  vi.advanceTimersByTime(600)
  text = 'b'
  changed()
  vi.advanceTimersByTime(399)
  expect(stuck).toEqual([])
  vi.advanceTimersByTime(1)
  expect(stuck).toEqual(['b'])
  text = 'c'
  changed()
  vi.advanceTimersByTime(1000)
  expect(stuck).toEqual(['b', 'c'])
})

test('the log box follows only from within 40 pixels of its end, or before it is shown', () => {
  const box = (scrollTop: number) => ({ scrollHeight: 1000, clientHeight: 200, scrollTop })
  expect([
    nearEnd(box(800)),
    nearEnd(box(761)),
    nearEnd(box(760)),
    nearEnd(box(0)),
    nearEnd(undefined),
  ]).toEqual([true, true, false, false, true])
})
