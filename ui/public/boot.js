// Starts the interface's module once the loading screen in index.html has painted: started
// at once, its execution would hold the first paint back. A window that paints nothing (one
// that starts hidden) gets the module after a short wait all the same.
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
  try {
    new PerformanceObserver(function (list, observer) {
      if (!list.getEntriesByName("first-contentful-paint").length) return;
      observer.disconnect();
      start();
    }).observe({ type: "paint", buffered: true });
  } catch (e) {
    requestAnimationFrame(function () { setTimeout(start, 0); });
  }
  setTimeout(start, 500);
})();
