// A small fake browser window for running the bridge parts under node: just
// enough of window, document, location, storage, messaging, timers and fetch
// for each part, with a hand-driven clock, animation frames and timers.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const SOURCE_DIR = path.join(__dirname, "..");
const PARTS = ["tts_bridge", "scope_guard", "installer_bridge", "splash_ready"];
const DOMAIN_TOKEN = "@MOXEL_MAKER_DOMAIN@";
const PANEL_URL = "https://app.moxel.ir/app/tolvane?standalone=1&sv=1.0.0.10";

function partSource(name, domain = "moxel.ir") {
  const text = fs.readFileSync(path.join(SOURCE_DIR, name + ".js"), "utf8");
  return text.split(DOMAIN_TOKEN).join(domain);
}

// Session storage backed by a Map; `mode` "none" leaves it out, "throws"
// makes every access fail as a browser does when storage is blocked.
function makeStorage(mode, initial) {
  if (mode === "none") return undefined;
  const map = new Map(Object.entries(initial || {}));
  const fail = () => { throw new Error("SecurityError: storage is blocked"); };
  return {
    map,
    getItem: (k) => (mode === "throws" ? fail() : map.has(k) ? map.get(k) : null),
    setItem: (k, v) => (mode === "throws" ? fail() : void map.set(k, String(v))),
    removeItem: (k) => void map.delete(k),
  };
}

// A framework global whose invoke answers from `handlers`: a handler's value
// resolves the call, a thrown value rejects it. Arguments cross as JSON text,
// as they do over the real channel. Commands without a handler answer null.
function makeShell(handlers = {}) {
  const calls = [];
  const invoke = (cmd, args) => {
    const sent = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
    calls.push({ cmd, args: sent });
    return new Promise((resolve, reject) => {
      try {
        const h = handlers[cmd];
        Promise.resolve(h ? h(sent) : null).then(resolve, reject);
      } catch (e) {
        reject(e);
      }
    });
  };
  return { calls, invoke, names: () => calls.map((c) => c.cmd) };
}

function makeWindow(opts = {}) {
  const href = opts.href || PANEL_URL;
  const url = new URL(href);
  const clock = { now: opts.now ?? 1_700_000_000_000 };
  const frames = [];
  const timers = [];
  const listeners = {};
  const posted = [];
  const replaced = [];

  const win = {};
  // Inside the context the window is seen through the context's global
  // proxy; that proxy is what a message event's source must be.
  let global = null;
  const location = {
    href,
    origin: url.origin,
    pathname: url.pathname,
    replace: (u) => void replaced.push(String(u)),
  };
  const metas = (opts.metas || []).map((m) => ({ getAttribute: (a) => (a in m ? m[a] : null) }));
  const document = {
    referrer: opts.referrer || "",
    readyState: opts.readyState || "complete",
    getElementsByTagName: (tag) => (tag === "meta" ? metas : []),
  };

  function emit(type, ev = {}) {
    for (const fn of (listeners[type] || []).slice()) fn(ev);
  }

  Object.assign(win, {
    window: win,
    self: win,
    top: opts.subframe ? {} : win,
    location,
    document,
    sessionStorage: makeStorage(opts.storage || "map", opts.storageInit),
    URL,
    URLSearchParams,
    btoa,
    atob,
    AbortController,
    Uint8Array,
    Date: class extends Date { static now() { return clock.now; } },
    performance: { now: () => clock.now },
    addEventListener: (type, fn) => void (listeners[type] ||= []).push(fn),
    removeEventListener: (type, fn) => {
      listeners[type] = (listeners[type] || []).filter((f) => f !== fn);
    },
    // Delivered as a browser does: cloned, later, and only when the target
    // origin matches this window.
    postMessage: (data, targetOrigin) => {
      const copy = structuredClone(data);
      posted.push({ data: copy, targetOrigin, at: clock.now });
      if (targetOrigin === "*" || targetOrigin === url.origin) {
        setImmediate(() => emit("message", { data: copy, origin: url.origin, source: global }));
      }
    },
    requestAnimationFrame: (fn) => frames.push(fn),
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
  });
  if (opts.fetch) win.fetch = opts.fetch;
  if (opts.frame) win.__FRAME__ = { core: { invoke: opts.frame.invoke } };
  if (opts.internals) win.__FRAME_INTERNALS__ = { invoke: opts.internals.invoke };
  if (opts.panelUrl !== null) win.__MX_PANEL_URL = opts.panelUrl ?? PANEL_URL;

  const context = vm.createContext(win);
  global = vm.runInContext("globalThis", context);
  const load = (name, domain) => vm.runInContext(partSource(name, domain), context, { filename: name + ".js" });
  for (const name of opts.parts || []) load(name, opts.domain);

  return {
    win,
    clock,
    posted,
    replaced,
    load,
    emit,
    // Runs the pending animation frames / timers (those queued meanwhile wait).
    runFrames: () => frames.splice(0).forEach((fn) => fn()),
    runTimers: () => timers.splice(0).forEach((t) => t.fn()),
    frames,
    timers,
    // A message event as another window or frame would send it.
    message: (data, origin = url.origin, source = global) => emit("message", { data, origin, source }),
  };
}

// Lets promise chains and queued message deliveries run.
async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
}

module.exports = { PARTS, PANEL_URL, partSource, makeWindow, makeShell, makeStorage, settle };
