import { describe, expect, test } from 'vitest'
import { GATEWAY } from '../testing/checkRecord'
import { installShell, refuse } from '../testing/fakeShell'
import * as c from './commands'

describe('command functions', () => {
  test('each command goes out under its name with its argument keys', async () => {
    const shell = installShell()
    const cases: [() => Promise<unknown>, string, Record<string, unknown>][] = [
      [c.paths_status, 'paths_status', {}],
      [c.login_launch, 'login_launch', {}],
      [() => c.disk_write('/f', [104, 105]), 'disk_write', { path: '/f', data: [104, 105] }],
      [() => c.disk_mkdir('/d'), 'disk_mkdir', { path: '/d' }],
      [() => c.disk_hide('/d'), 'disk_hide', { path: '/d' }],
      [() => c.disk_stat('/d'), 'disk_stat', { path: '/d' }],
      [() => c.disk_rmtree('/d'), 'disk_rmtree', { path: '/d' }],
      [() => c.disk_space('/d'), 'disk_space', { path: '/d' }],
      [() => c.lock_take('/d'), 'lock_take', { path: '/d' }],
      [() => c.desktop_exit_hold('/f', 't'), 'desktop_exit_hold', { path: '/f', text: 't' }],
      [c.process_id, 'process_id', {}],
      [() => c.process_start('/p', ['a']), 'process_start', { program: '/p', args: ['a'] }],
      [() => c.process_open('https://x'), 'process_open', { target: 'https://x' }],
      [c.engine_status, 'engine_status', {}],
      [() => c.engine_send('{}'), 'engine_send', { line: '{}' }],
      [c.engine_take, 'engine_take', {}],
      [c.instance_take, 'instance_take', {}],
      [c.window_revealed, 'window_revealed', {}],
      [() => c.window_resize_drag('East'), 'window_resize_drag', { edge: 'East' }],
      [c.window_webview_version, 'window_webview_version', {}],
      [
        () => c.net_get('https://u', 10, 4, '/s'),
        'net_get',
        { url: 'https://u', limit: 10, seconds: 4, save: '/s' },
      ],
      [
        () => c.net_get('https://u', 10, 4, ''),
        'net_get',
        { url: 'https://u', limit: 10, seconds: 4, save: null },
      ],
      [
        () => c.net_get('https://u', 10, 4),
        'net_get',
        { url: 'https://u', limit: 10, seconds: 4, save: null },
      ],
      [() => c.net_local('192.0.2.1'), 'net_local', { toward: '192.0.2.1' }],
      [() => c.net_resolve('ipv4only.arpa'), 'net_resolve', { name: 'ipv4only.arpa' }],
      [
        () => c.net_stun(['s:3478'], 6, 50000, 4),
        'net_stun',
        { servers: ['s:3478'], family: 6, port: 50000, seconds: 4 },
      ],
      [() => c.net_pcp_announce('192.0.2.1', 4), 'net_pcp_announce', { gateway: '192.0.2.1', seconds: 4 }],
      [() => c.net_natpmp('192.0.2.1', 4), 'net_natpmp', { gateway: '192.0.2.1', seconds: 4 }],
      [c.net_interfaces, 'net_interfaces', {}],
      [c.firewall_profiles, 'firewall_profiles', {}],
      [() => c.firewall_rules('/p'), 'firewall_rules', { path: '/p' }],
      [() => c.net_upnp_search(4), 'net_upnp_search', { seconds: 4 }],
      [() => c.net_upnp_external(GATEWAY), 'net_upnp_external', { gateway: GATEWAY }],
      [() => c.net_upnp_mappings(GATEWAY), 'net_upnp_mappings', { gateway: GATEWAY }],
      [
        () => c.net_upnp_description(GATEWAY, 65536, 4),
        'net_upnp_description',
        { gateway: GATEWAY, limit: 65536, seconds: 4 },
      ],
      [() => c.net_upnp_firewall(GATEWAY), 'net_upnp_firewall', { gateway: GATEWAY }],
      [() => c.path_resolve_directory(7), 'plugin:path|resolve_directory', { directory: 7 }],
      [() => c.disk_allow_run('/f', 'ab'), 'disk_allow_run', { path: '/f', sha256: 'ab' }],
      [() => c.registry_get('user', 'K', 'v'), 'registry_get', { root: 'user', key: 'K', name: 'v' }],
      [
        () => c.registry_get_binary('user', 'K', 'v'),
        'registry_get_binary',
        { root: 'user', key: 'K', name: 'v' },
      ],
      [() => c.registry_set('K', 'v', 'd'), 'registry_set', { key: 'K', name: 'v', value: 'd' }],
      [() => c.registry_delete('K', ''), 'registry_delete', { key: 'K', name: '' }],
      [() => c.registry_delete_key('K'), 'registry_delete_key', { key: 'K' }],
      [c.registry_notify, 'registry_notify', {}],
      [() => c.registry_opens('.torrent'), 'registry_opens', { name: '.torrent' }],
      [c.shell_version, 'plugin:app|shell_version', {}],
    ]
    for (const [call, name, args] of cases) {
      shell.calls.length = 0
      await call()
      expect(shell.calls, name).toEqual([[name, args]])
    }
  })

  test('the open and save boxes send every key, with defaults for the ones left out', async () => {
    // dialog_save answers the chosen path as text, the empty text when cancelled; the page reads it as a list.
    const shell = installShell({ dialog_open: ['/a', '/b'], dialog_save: '' })
    expect(await c.dialogOpen({ multiple: true, extensions: ['torrent'] })).toEqual(['/a', '/b'])
    expect(await c.dialogSave({ name: 'report.txt' })).toEqual([])
    expect(shell.calls).toEqual([
      [
        'dialog_open',
        { folder: false, either: false, multiple: true, start: '', kind: '', extensions: ['torrent'] },
      ],
      ['dialog_save', { start: '', name: 'report.txt', kind: '', extensions: [] }],
    ])
    installShell({ dialog_save: '/home/ana/report.txt' })
    expect(await c.dialogSave()).toEqual(['/home/ana/report.txt'])
  })

  test.each([
    ['an ArrayBuffer', new Uint8Array([1, 2, 3]).buffer],
    ['a Uint8Array', new Uint8Array([1, 2, 3])],
    ['a view into a larger buffer', new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4)],
    ['a DataView', new DataView(new Uint8Array([9, 1, 2, 3]).buffer, 1)],
  ])('disk_read answers bytes when the bridge gives %s', async (_, answer) => {
    installShell({ disk_read: answer })
    const bytes = await c.disk_read('/f')
    expect(bytes).toBeInstanceOf(Uint8Array)
    expect([...bytes]).toEqual([1, 2, 3])
  })

  test('a failure rejects with the native side error text itself', async () => {
    installShell({ disk_read: refuse('No such file or directory (os error 2)') })
    await expect(c.disk_read('/none')).rejects.toBe('No such file or directory (os error 2)')
    installShell({ engine_send: () => Promise.reject(new Error('the engine is not running')) })
    await expect(c.engine_send('{}')).rejects.toBe('the engine is not running')
  })
})
