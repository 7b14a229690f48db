// Speech bridge: answers the page's "moxel.tts.*" window messages through the
// shell's speech commands. Where the shell has no speech tool the page gets no
// pong and keeps its own speech fallback.
(function () {
  "use strict";
  try {
    if (window.__MOXEL_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__MOXEL_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__MOXEL_DESKTOP__ = true;

    var MAKER_DOMAIN = "@MOXEL_MAKER_DOMAIN@".toLowerCase();
    var MAX_TEXT = 400;
    var probed = false;
    var available = false;

    function trustedOrigin(origin) {
      if (typeof origin !== "string") return false;
      // An opaque origin ("null": a sandboxed frame, a data: document) is
      // the same origin as nothing, not even another opaque one.
      if (origin === "null") return false;
      try {
        if (origin === window.location.origin) return true;
      } catch (e) { /* no location: fall through to the host rules */ }
      var host;
      try {
        host = new URL(origin).hostname;
      } catch (e) {
        return false;
      }
      return host === MAKER_DOMAIN ||
        host.slice(-(MAKER_DOMAIN.length + 1)) === "." + MAKER_DOMAIN ||
        host === "localhost" || host === "127.0.0.1";
    }

    // The framework's page API promise, or null when there is none.
    function invoke(cmd, args) {
      try {
        var api = window.__FRAME__;
        if (api && api.core && typeof api.core.invoke === "function") {
          return api.core.invoke(cmd, args);
        }
      } catch (e) { /* no promise */ }
      return null;
    }

    function quietly(p) {
      try {
        if (p && typeof p.then === "function") p.then(null, function () {});
      } catch (e) { /* ignored */ }
    }

    // Resolves to the available flag. Only the first call asks the shell;
    // later calls get the stored flag at once, false while that first
    // answer is still outstanding.
    function probe() {
      if (probed) return Promise.resolve(available);
      probed = true;
      var p = invoke("tts_available", {});
      var thenable = false;
      try { thenable = !!p && typeof p.then === "function"; } catch (e) { thenable = false; }
      if (!thenable) {
        available = false;
        return Promise.resolve(false);
      }
      return Promise.resolve(p).then(function (answer) {
        available = !!answer;
        return available;
      }, function () {
        available = false;
        return false;
      });
    }

    // The first 400 characters. Counted in code points, as the shell counts
    // them, so that a cut never leaves half a surrogate pair behind.
    function cutText(text) {
      if (text.length <= MAX_TEXT) return text;
      return Array.from(text.slice(0, 2 * MAX_TEXT)).slice(0, MAX_TEXT).join("");
    }

    function speak(data) {
      var text = typeof data.text === "string" ? cutText(data.text).trim() : "";
      if (!text) return;
      var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
      var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
      probe().then(function (ok) {
        if (ok) quietly(invoke("tts_speak", { text: text, lang: lang, rate: rate }));
      }).then(null, function () {});
    }

    function stop() {
      if (available) quietly(invoke("tts_stop", {}));
    }

    function ping(ev) {
      var target = ev.source || window;
      var targetOrigin = ev.origin === "null" ? "*" : ev.origin;
      probe().then(function (ok) {
        if (!ok) return;
        try {
          target.postMessage({ type: "moxel.tts.pong" }, targetOrigin);
        } catch (e) { /* ignored */ }
      }).then(null, function () {});
    }

    window.addEventListener("message", function (ev) {
      try {
        var data = ev.data;
        if (!data) return;
        var type = data.type;
        if (typeof type !== "string" || type.indexOf("moxel.tts.") !== 0) return;
        if (!trustedOrigin(ev.origin)) return;
        if (type === "moxel.tts.speak") speak(data);
        else if (type === "moxel.tts.stop") stop();
        else if (type === "moxel.tts.ping") ping(ev);
      } catch (e) { /* never break the page */ }
    });
  } catch (e) { /* never break the page */ }
})();
