// A stand-in page for the shell's own tests: it shows itself and tells that its module ran.
document.title = "fixture";
document.getElementById("app").textContent = "fixture page";
window.fixtureLoaded = true;
