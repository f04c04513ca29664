// Starts the interface's module once the loading screen in index.html has painted: run at
// once, the module's execution would hold the first paint back. A hidden window may run no
// animation frames, so a timer starts it as well; whichever comes first wins.
(function () {
  "use strict";
  var script = document.currentScript;
  var src = script && script.getAttribute("data-module");
  if (!src) return;
  var started = false;
  function start() {
    if (started) return;
    started = true;
    var module = document.createElement("script");
    module.type = "module";
    module.crossOrigin = "";
    module.src = src;
    document.head.appendChild(module);
  }
  requestAnimationFrame(function () {
    setTimeout(start, 0);
  });
  setTimeout(start, 100);
})();
