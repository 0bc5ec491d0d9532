// The whole connection check in the real program against the lab's home router, which answers everything: the
// time from the press of Check to its report in the log box, in milliseconds. Run as root from the repository:
//   LAB_ROUTER=build/tests/lab/lab_router QUILLMAR_PROGRAM=build/quillmar \
//     tests/lab/run.sh xvfb-run -a dbus-run-session -- node bench/check_bench.mjs
import { launch } from '../tests/e2e/harness.mjs'
import { network, openConnectionView, press, SCENARIOS, startRouter } from '../tests/lab/lab.mjs'

const RUNS = 15

network(SCENARIOS.home)
const stopRouter = await startRouter(SCENARIOS.home)
const app = await launch()
try {
  await openConnectionView(app)
  const times = []
  for (let run = 0; run <= RUNS; run++) {
    // The page notes the press, then watches each frame for the report.
    await app.execute(`
      const box = document.querySelector('textarea')
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Check')
      window.__bench = {}
      button.addEventListener('click', () => {
        const pressed = performance.now()
        const before = box.value.length
        const watch = () =>
          box.value.length > before ? (window.__bench.took = performance.now() - pressed) : requestAnimationFrame(watch)
        requestAnimationFrame(watch)
      }, { capture: true, once: true })`)
    await press(app, 'Check')
    times.push(await app.waitFor(() => app.execute('return window.__bench.took'), 'the report', 20000))
  }
  const first = times.shift()
  times.sort((a, b) => a - b)
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(0)
  console.log(`whole check, press to report, home router answering everything (${RUNS} runs after a first)`)
  console.log(`  first ${first.toFixed(0)} ms; median ${at(0.5)} ms, min ${at(0)} ms, max ${at(1)} ms`)
} finally {
  await app.close()
  await stopRouter()
}
