// A stand-in page for the shell's own tests: it shows itself and makes its first call at once.
document.title = 'fixture'
document.getElementById('app').textContent = 'fixture page'
window.fixtureLoaded = true
window.__shell?.invoke('page_ready').catch(() => {})
