// Install bridge of the installer panel (/app/pelgar-desktop): answers the
// panel's "moxelPelgar" window messages through the shell's installer
// commands. The download streams in the page (the page's cookies go with it,
// and no save dialog appears) and reaches the shell as base64 chunks.
(function () {
  "use strict";
  try {
    if (!/^\/app\/pelgar-desktop(\/|$)/.test(window.location.pathname)) return;
    if (!window.__FRAME__ && !window.__FRAME_INTERNALS__) return;

    var MAKER_DOMAIN = "@MOXEL_MAKER_DOMAIN@";
    var FLUSH_BYTES = 2097152;
    var SLICE_BYTES = 32768;
    var PROGRESS_MS = 500;
    var SIZE_TOLERANCE = 4096;
    var MOXEL_ADDRESS = new RegExp(
      "^https://([a-z0-9-]+\\.)*" + MAKER_DOMAIN.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "/", "i");

    var origin = window.location.origin;
    // One job per key, from its install message until its last state reply.
    var jobs = new Map();
    // The shell holds one download at a time: installs run one after
    // another, each once the one before it has ended.
    var queue = Promise.resolve();

    function now() {
      var perf = window.performance;
      return perf && typeof perf.now === "function" ? perf.now() : Date.now();
    }

    function reply(fields) {
      try {
        var msg = { moxelPelgarReply: 1 };
        for (var k in fields) {
          if (Object.prototype.hasOwnProperty.call(fields, k)) msg[k] = fields[k];
        }
        window.postMessage(msg, origin);
      } catch (e) { /* ignored */ }
    }

    // The shell's answer as a promise; a rejection carries the error text.
    function call(cmd, args) {
      return new Promise(function (resolve) {
        var api = window.__FRAME__;
        if (api && api.core && typeof api.core.invoke === "function") {
          resolve(api.core.invoke(cmd, args));
          return;
        }
        var internals = window.__FRAME_INTERNALS__;
        if (internals && typeof internals.invoke === "function") {
          resolve(internals.invoke(cmd, args));
          return;
        }
        throw "no shell";
      });
    }

    function failureText(err) {
      if (err && typeof err.message === "string") return err.message;
      return String(err);
    }

    function dropJob(key, job) {
      if (jobs.get(key) === job) jobs.delete(key);
    }

    function toBase64(bytes) {
      // The engine's own encoder where it has one: ten times the speed of
      // the text built below.
      if (typeof bytes.toBase64 === "function") return bytes.toBase64();
      var binary = "";
      for (var i = 0; i < bytes.length; i += SLICE_BYTES) {
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE_BYTES));
      }
      return window.btoa(binary);
    }

    function join(parts, length) {
      if (parts.length === 1) return parts[0];
      var all = new Uint8Array(length);
      var at = 0;
      for (var i = 0; i < parts.length; i++) {
        all.set(parts[i], at);
        at += parts[i].length;
      }
      return all;
    }

    // The file name: the address's last path segment, percent-decoded, or
    // the key with ".exe" when that segment is empty. Throws when the
    // segment does not decode.
    function fileName(address, key) {
      var path = address.split(/[?#]/)[0];
      var segment = path.slice(path.lastIndexOf("/") + 1);
      if (!segment) return key + ".exe";
      return decodeURIComponent(segment);
    }

    async function download(job, key, address, size, name) {
      var res = await window.fetch(address, {
        credentials: "include",
        signal: job.ac ? job.ac.signal : undefined
      });
      if (!res.ok || !res.body) throw new Error("download " + res.status);

      var length = Number(res.headers.get("content-length"));
      var total = length > 0 && isFinite(length) ? length : (size > 0 ? size : 0);
      await call("moxel_pelgar_begin", { filename: name, total: total || null });

      var reader = res.body.getReader();
      var received = 0;
      var lastT = now();
      var lastB = 0;
      var parts = [];
      var buffered = 0;
      // The chunk call on its way, if any. The next chunk is read while it
      // travels; at most one is on its way, so the chunks arrive in order.
      var sending = null;
      async function settled() {
        var last = sending;
        sending = null;
        if (last) await last;
      }
      async function flush() {
        if (!buffered) return;
        var bytes = join(parts, buffered);
        parts = [];
        buffered = 0;
        var data = toBase64(bytes);
        await settled();
        sending = call("moxel_pelgar_chunk", { data: data });
        // Its failure is met at the next wait for it, not as an unhandled one.
        sending.then(null, function () {});
      }
      try {
        for (;;) {
          var step = await reader.read();
          if (job.cancelled) throw new Error("cancelled");
          if (step.done) {
            await flush();
            await settled();
            // A cancel that came while the last chunk was on its way.
            if (job.cancelled) throw new Error("cancelled");
            break;
          }
          var chunk = step.value;
          parts.push(chunk);
          buffered += chunk.length;
          received += chunk.length;
          var t = now();
          if (t - lastT >= PROGRESS_MS) {
            var rate = (received - lastB) * 1000 / (t - lastT);
            lastT = t;
            lastB = received;
            reply({ op: "progress", key: key, received: received, total: total, rate: rate });
          }
          if (buffered >= FLUSH_BYTES) await flush();
        }
      } catch (err) {
        // No chunk may still be on its way when the caller cancels the slot.
        try {
          await settled();
        } catch (e) { /* the first failure is the one told */ }
        throw err;
      }
      reply({ op: "progress", key: key, received: received, total: total || received, rate: 0 });
      reply({ op: "state", key: key, state: "verifying" });
      if (size && Math.abs(received - size) > SIZE_TOLERANCE) {
        throw new Error("size differs from the catalogue");
      }
    }

    async function install(data) {
      var key = data.key;
      // A key that waits or runs already is not started a second time.
      if (jobs.has(key)) return;
      var raw = data.url == null ? "" : String(data.url);
      var address = raw;
      try {
        address = new URL(raw, window.location.href).href;
      } catch (e) { /* keep the given value */ }
      if (!MOXEL_ADDRESS.test(address)) {
        reply({ op: "state", key: key, state: "failed", reason: "not a Moxel address" });
        return;
      }

      var job = {
        cancelled: false,
        started: false,
        ac: typeof window.AbortController === "function" ? new window.AbortController() : null
      };
      jobs.set(key, job);

      var name;
      try {
        name = fileName(address, key);
      } catch (e) {
        dropJob(key, job);
        reply({ op: "state", key: key, state: "failed", reason: "bad installer name" });
        return;
      }

      var size = data.size == null || data.size === "" ? 0 : Number(data.size);
      if (!isFinite(size)) size = 0;
      var kind = data.kind == null || data.kind === "" ? null : data.kind;

      var turn = queue.then(function () { return run(job, key, address, size, name, kind); });
      queue = turn.then(null, function () {});
      return turn;
    }

    async function run(job, key, address, size, name, kind) {
      // Cancelled while it waited: it has ended already.
      if (job.cancelled) return;
      job.started = true;
      reply({ op: "state", key: key, state: "downloading" });
      var answer;
      try {
        await download(job, key, address, size, name);
        if (job.cancelled) throw new Error("cancelled");
        reply({ op: "state", key: key, state: "installing" });
        answer = await call("moxel_pelgar_install", { kind: kind });
      } catch (err) {
        var cancelled = job.cancelled;
        dropJob(key, job);
        try {
          await call("moxel_pelgar_cancel", {});
        } catch (e) { /* ignored */ }
        reply({
          op: "state",
          key: key,
          state: cancelled ? "cancelled" : "failed",
          reason: cancelled ? "cancelled" : failureText(err)
        });
        return;
      }
      dropJob(key, job);
      if (answer && answer.exit === 0) {
        reply({ op: "state", key: key, state: "installed", path: answer.path == null ? "" : answer.path });
      } else {
        var exit = answer && answer.exit != null ? answer.exit : "?";
        reply({ op: "state", key: key, state: "failed", reason: "installer exit " + exit });
      }
    }

    function installed(data) {
      call("moxel_pelgar_installed", {}).then(function (apps) {
        reply({ op: "installed", id: data.id, apps: apps || [] });
      }, function () {
        reply({ op: "installed", id: data.id, apps: [] });
      });
    }

    function launch(data) {
      var path = data.path == null ? "" : String(data.path);
      call("moxel_pelgar_launch", { path: path }).then(function () {
        reply({ op: "launched", id: data.id });
      }, function (err) {
        reply({ op: "launched", id: data.id, error: String(err) });
      });
    }

    function cancel(data) {
      var job = jobs.get(data.key);
      if (!job) return;
      job.cancelled = true;
      try {
        if (job.ac) job.ac.abort();
      } catch (e) { /* ignored */ }
      // One still waiting for its turn ends here; the shell never saw it.
      if (!job.started) {
        dropJob(data.key, job);
        reply({ op: "state", key: data.key, state: "cancelled", reason: "cancelled" });
      }
    }

    window.addEventListener("message", function (ev) {
      try {
        if (ev.source !== window) return;
        var data = ev.data;
        if (!data || data.moxelPelgar !== 1) return;
        switch (data.op) {
          case "hello": reply({ op: "hello", ok: true }); break;
          case "installed": installed(data); break;
          case "launch": launch(data); break;
          case "cancel": cancel(data); break;
          case "install": install(data).then(null, function () {}); break;
          default: break;
        }
      } catch (e) { /* never break the page */ }
    });

    reply({ op: "hello", ok: true });
  } catch (e) { /* never break the page */ }
})();
