// The page's settings file code: readSettings then writeSettings of a full file, round trips per second.
// Run from the repository: node bench/settings_bench.mjs
import { withPageModules } from './page_modules.mjs'

await withPageModules(async (load) => {
  const { readSettings } = await load('/src/settings/read.ts')
  const { writeSettings } = await load('/src/settings/write.ts')
  const { factorySettings } = await load('/src/settings/schema.ts')

  // A file with every key away from its factory value, as a user's file after some use.
  const record = factorySettings()
  Object.assign(record.downloads, { folders: ['~/Downloads/quillmar', 'D:/torrents', './downloads'] })
  Object.assign(record.associations, { default: 'yes' })
  Object.assign(record.login, { start: true })
  Object.assign(record.log, { record: true })
  Object.assign(record.update, { automatic: false, last: '2030oct22.1830', next: '2030oct23.18' })
  Object.assign(record.appearance, { mode: 'dark', font: 'inter' })
  Object.assign(record.window, { x: 312, y: 208, width: 1200, height: 760, maximized: true })
  Object.assign(record.screen, { x: 0, y: 0, width: 1920, height: 1080, scale: 125 })
  const file = writeSettings(record)
  const check = readSettings(file)
  if (check.problems.length || writeSettings(check.settings) !== file)
    throw new Error('the bench file does not round-trip')

  // Per second of the process's processor time, which a busy shared machine disturbs less than the wall clock.
  const roundTrips = (count) => {
    let text = file
    const start = process.cpuUsage()
    for (let i = 0; i < count; i++) text = writeSettings(readSettings(text).settings)
    const used = process.cpuUsage(start)
    return count / ((used.user + used.system) / 1e6)
  }
  roundTrips(2000)
  const rates = Array.from({ length: 9 }, () => roundTrips(5000)).sort((a, b) => a - b)
  const say = (n) => Math.round(n).toLocaleString('en-US')
  console.log(`settings file: ${file.length} characters`)
  console.log(
    `readSettings + writeSettings: median ${say(rates[4])} round trips per processor second (min ${say(rates[0])}, max ${say(rates[8])}, 9 runs of 5000)`,
  )
})
