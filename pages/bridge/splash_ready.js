// Tells the shell that the page is ready, so that the splash closes and the
// main window shows: one animation frame and 120 ms after the load, which lets
// the first frame be painted. A page with <meta name="moxel-splash"
// content="manual"> reports readiness itself.
(function () {
  "use strict";
  try {
    if (window.top !== window.self) return;
    var internals = window.__FRAME_INTERNALS__;
    if (!internals || typeof internals.invoke !== "function") return;

    function manual() {
      var metas = window.document.getElementsByTagName("meta");
      for (var i = 0; i < metas.length; i++) {
        if (metas[i].getAttribute("name") === "moxel-splash" &&
            metas[i].getAttribute("content") === "manual") return true;
      }
      return false;
    }

    function report() {
      try {
        var p = window.__FRAME_INTERNALS__.invoke("moxel_app_ready", {});
        if (p && typeof p.then === "function") p.then(null, function () {});
      } catch (e) { /* ignored */ }
    }

    var done = false;
    function ready() {
      try {
        if (done) return;
        done = true;
        if (manual()) return;
        window.requestAnimationFrame(function () {
          try {
            window.setTimeout(report, 120);
          } catch (e) { /* ignored */ }
        });
      } catch (e) { /* ignored */ }
    }

    if (window.document.readyState === "complete") ready();
    else window.addEventListener("load", ready);
  } catch (e) { /* never break the page */ }
})();
