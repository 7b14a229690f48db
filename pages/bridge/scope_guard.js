// Scope guard: when the main frame lands on the host's launcher entry page
// (its root, index or home), send it back to its own panel. Sign-in and
// hand-off routes are left alone, and a bounce limit keeps a server that
// redirects back from making a loop of it.
(function () {
  "use strict";
  try {
    if (window.__MX_SCOPE_GUARD__) return;
    window.__MX_SCOPE_GUARD__ = true;

    var LAUNCHER_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
    var KEEP_PARAMS = ["auth", "next", "redirect", "share", "moxel_sso", "signin", "login", "ticket"];
    var BOUNCE_KEY = "moxel.scope.bounce";
    var BOUNCE_WINDOW_MS = 15000;
    var MAX_BOUNCES = 3;
    var MAX_ADDRESS_BOUNCES = 2;

    function isLauncherPath(path) {
      return LAUNCHER_PATHS.indexOf(path) !== -1;
    }

    // (start, here, referrer) -> the address to go to, or "" to stay.
    function scopeTarget(start, here, referrer) {
      try {
        var s, h;
        try {
          s = new URL(start);
          h = new URL(here);
        } catch (e) {
          return "";
        }
        // Opaque origins all serialise as "null" and are never the same.
        if (s.origin !== h.origin || s.origin === "null") return "";
        var m = /^\/app\/[^\/]+/.exec(s.pathname);
        if (!m) return "";
        var own = m[0];
        if (own === "/app/browser") return "";
        if (h.pathname === own || h.pathname.indexOf(own + "/") === 0) return "";
        for (var i = 0; i < KEEP_PARAMS.length; i++) {
          if (h.searchParams.has(KEEP_PARAMS[i])) return "";
        }
        if (isLauncherPath(h.pathname)) return s.href;
        if (referrer) {
          var r;
          try {
            r = new URL(referrer);
          } catch (e) {
            return "";
          }
          if (r.origin === s.origin && isLauncherPath(r.pathname)) return s.href;
        }
        return "";
      } catch (e) {
        return "";
      }
    }
    window.__mxScopeTarget = scopeTarget;

    if (window.top !== window.self) return;
    var start = window.__MX_PANEL_URL;
    if (typeof start !== "string" || !start) return;
    var here = window.location.href;
    var target = scopeTarget(start, here, window.document.referrer || "");
    if (!target) return;

    var bounced;
    try {
      var storage = window.sessionStorage;
      var now = Date.now();
      var n = 0;
      var raw = storage.getItem(BOUNCE_KEY);
      if (raw) {
        var rec = JSON.parse(raw);
        if (rec && typeof rec.t === "number" && now - rec.t < BOUNCE_WINDOW_MS && typeof rec.n === "number") {
          n = rec.n | 0;
        }
      }
      if (n >= MAX_BOUNCES) return;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: now }));
      bounced = target;
    } catch (e) {
      // No usable session storage: count the bounces in the address instead.
      var seenMatch = /[?&]mxb=(\d*)/.exec(here);
      var seen = seenMatch && seenMatch[1] ? parseInt(seenMatch[1], 10) : 0;
      if (seen >= MAX_ADDRESS_BOUNCES) return;
      var u = new URL(target);
      u.searchParams.set("mxb", String(seen + 1));
      bounced = u.href;
    }
    window.location.replace(bounced);
  } catch (e) { /* never break the page */ }
})();
