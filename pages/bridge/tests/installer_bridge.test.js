"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { makeWindow, makeShell, settle } = require("./harness");

const PAGE = "https://app.moxel.ir/app/pelgar-desktop";
const CDN = "https://cdn.moxel.ir/pelgar/";
const MiB = 1048576;

// Bytes that differ from place to place, so a misplaced slice shows.
function pattern(n, seed = 7) {
  const b = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    b[i] = x >>> 24;
  }
  return b;
}

// The shell's side: keeps what begin announced and what the chunks carried.
function pelgarShell(overrides = {}) {
  const got = { begins: [], chunks: [] };
  const shell = makeShell({
    moxel_pelgar_begin: (a) => { got.begins.push(a); return "/tmp/moxel-pelgar/" + a.filename; },
    moxel_pelgar_chunk: (a) => { got.chunks.push(Buffer.from(a.data, "base64")); return got.chunks.length; },
    moxel_pelgar_install: () => ({ exit: 0, path: "C:\\Program Files\\Moxel Tolvane" }),
    moxel_pelgar_cancel: () => null,
    moxel_pelgar_installed: () => [{ key: "moxel-x", name: "Moxel X" }],
    moxel_pelgar_launch: () => null,
    ...overrides,
  });
  return Object.assign(shell, { got, bytes: () => Buffer.concat(got.chunks) });
}

// Files the fake network serves, by address. A file: bytes, readSize,
// msPerRead (the clock moves by it on each read), contentLength (true: the
// byte count; a text; or none), status, noBody, onRead(readIndex) that runs
// before each read and may be async.
function serve(page, files) {
  const requests = [];
  page.win.fetch = (url, init = {}) => {
    requests.push({ url, init });
    const f = files[String(url).split("#")[0]];
    if (!f) return Promise.resolve({ ok: false, status: 404, headers: new Headers(), body: null });
    if (f.fails) return Promise.reject(new TypeError(f.fails));
    const bytes = f.bytes || new Uint8Array(0);
    const headers = new Headers();
    const cl = f.contentLength === undefined ? true : f.contentLength;
    if (cl !== null) headers.set("content-length", cl === true ? String(bytes.length) : cl);
    let at = 0;
    let reads = 0;
    const body = f.noBody ? null : new ReadableStream({
      start(c) {
        if (init.signal) {
          init.signal.addEventListener("abort", () => c.error(new DOMException("The operation was aborted.", "AbortError")));
        }
      },
      async pull(c) {
        if (f.onRead) await f.onRead(reads);
        reads++;
        page.clock.now += f.msPerRead || 0;
        try {
          if (at >= bytes.length) return c.close();
          const n = Math.min(f.readSize || 65536, bytes.length - at);
          c.enqueue(bytes.slice(at, at + n));
          at += n;
        } catch (e) { /* the stream was aborted meanwhile */ }
      },
    }, { highWaterMark: 0 });
    const status = f.status || 200;
    return Promise.resolve({ ok: status >= 200 && status < 300, status, headers, body });
  };
  return requests;
}

function installerPage({ href = PAGE, shell = pelgarShell(), files = {}, via = "frame", ...opts } = {}) {
  const page = makeWindow({ href, [via]: shell, ...opts });
  const requests = serve(page, files);
  page.load("installer_bridge", opts.domain);
  const post = (data) => page.win.postMessage({ moxelPelgar: 1, ...data }, new URL(href).origin);
  return { ...page, shell, requests, post };
}

const replies = (page, key) => page.posted
  .filter((p) => p.data && p.data.moxelPelgarReply === 1 && (key === undefined || p.data.key === key))
  .map((p) => p.data);
const states = (page, key) => replies(page, key).filter((r) => r.op === "state");
const FINAL = ["installed", "failed", "cancelled"];

async function finished(page, key) {
  for (let i = 0; i < 5000; i++) {
    const s = states(page, key);
    if (s.length && FINAL.includes(s[s.length - 1].state)) return s;
    await new Promise((r) => setImmediate(r));
  }
  throw new Error("install did not finish: " + JSON.stringify(states(page, key)));
}

async function install(opts, message) {
  const page = installerPage(opts);
  page.post({ op: "install", key: "k", ...message });
  const s = await finished(page, "k");
  return { page, states: s, last: s[s.length - 1] };
}

const stripReply = ({ moxelPelgarReply, ...rest }) => rest;

test("start: the page's path and a framework global", async (t) => {
  // [path, answered?]
  const paths = [
    ["/app/pelgar-desktop", true],
    ["/app/pelgar-desktop/", true],
    ["/app/pelgar-desktop/store/x", true],
    ["/app/pelgar-desktop2", false],
    ["/app/pelgar-desktop.html", false],
    ["/app/tolvane", false],
    ["/APP/pelgar-desktop", false],
    ["/x/app/pelgar-desktop", false],
  ];
  for (const [path, answered] of paths) {
    await t.test(path, async () => {
      const page = installerPage({ href: "https://app.moxel.ir" + path + "?q=1" });
      page.post({ op: "hello" });
      page.post({ op: "installed", id: 1 });
      await settle();
      assert.equal(replies(page).length, answered ? 3 : 0);
      assert.equal(page.shell.calls.length, answered ? 1 : 0);
    });
  }
  await t.test("no framework global: inactive", async () => {
    const page = installerPage({ via: "none" });
    page.post({ op: "hello" });
    await settle();
    assert.deepEqual(replies(page), []);
  });
  await t.test("hello once at once, to the page's own origin, the reply flag first", async () => {
    const page = installerPage();
    await settle();
    assert.equal(page.posted.length, 1);
    assert.equal(page.posted[0].targetOrigin, "https://app.moxel.ir");
    assert.deepEqual(Object.keys(page.posted[0].data), ["moxelPelgarReply", "op", "ok"]);
    assert.deepEqual(page.posted[0].data, { moxelPelgarReply: 1, op: "hello", ok: true });
  });
});

test("messages the bridge ignores", async () => {
  const page = installerPage();
  await settle();
  const other = { postMessage() {} };
  page.message({ moxelPelgar: 1, op: "hello" }, "https://app.moxel.ir", other);
  page.message({ moxelPelgar: 1, op: "hello" }, "https://app.moxel.ir", null);
  for (const data of [null, { op: "hello" }, { moxelPelgar: "1", op: "hello" }, { moxelPelgar: 2, op: "hello" },
    { moxelPelgar: 1, op: "unknown" }, { moxelPelgar: 1 }]) page.message(data);
  await settle();
  assert.equal(replies(page).length, 1, "only the first hello");
  assert.deepEqual(page.shell.calls, []);
});

test("installed and launch", async (t) => {
  const cases = [
    ["installed", { op: "installed", id: 3 }, {}, { op: "installed", id: 3, apps: [{ key: "moxel-x", name: "Moxel X" }] }],
    ["installed, empty answer", { op: "installed", id: 3 }, { moxel_pelgar_installed: () => null }, { op: "installed", id: 3, apps: [] }],
    ["installed, failing", { op: "installed", id: "a" }, { moxel_pelgar_installed: () => { throw "worker"; } }, { op: "installed", id: "a", apps: [] }],
    ["launch", { op: "launch", id: 4, path: "C:\\Moxel\\x.exe" }, {}, { op: "launched", id: 4 }],
    ["launch, failing", { op: "launch", id: 5, path: "C:\\x" }, { moxel_pelgar_launch: () => { throw "not a Moxel program"; } },
      { op: "launched", id: 5, error: "not a Moxel program" }],
  ];
  for (const [name, message, overrides, expected] of cases) {
    await t.test(name, async () => {
      const page = installerPage({ shell: pelgarShell(overrides) });
      page.post(message);
      await settle();
      assert.deepEqual(replies(page).slice(1).map(stripReply), [expected]);
    });
  }
  await t.test("launch path as text, empty when missing", async () => {
    const page = installerPage();
    page.post({ op: "launch", id: 1 });
    page.post({ op: "launch", id: 2, path: 12 });
    await settle();
    assert.deepEqual(page.shell.calls.map((c) => c.args), [{ path: "" }, { path: "12" }]);
  });
  await t.test("only the internal global: used for every command", async () => {
    const page = installerPage({ via: "internals" });
    page.post({ op: "installed", id: 1 });
    await settle();
    assert.deepEqual(page.shell.names(), ["moxel_pelgar_installed"]);
  });
});

test("the address rule", async (t) => {
  const exe = pattern(1000);
  // [url given, address fetched, or null when refused]
  const cases = [
    [CDN + "Setup.exe", CDN + "Setup.exe"],
    ["https://moxel.ir/Setup.exe", "https://moxel.ir/Setup.exe"],
    ["https://a.b-c.moxel.ir/Setup.exe", "https://a.b-c.moxel.ir/Setup.exe"],
    ["HTTPS://CDN.MOXEL.IR/pelgar/Setup.exe", CDN + "Setup.exe"],
    ["/pelgar/Setup.exe", "https://app.moxel.ir/pelgar/Setup.exe"],
    ["files/Setup.exe", "https://app.moxel.ir/app/files/Setup.exe"],
    ["http://cdn.moxel.ir/Setup.exe", null],
    ["https://evil.example/Setup.exe", null],
    ["https://moxel.ir.evil.example/Setup.exe", null],
    ["https://evilmoxel.ir/Setup.exe", null],
    ["https://moxelxir/Setup.exe", null],
    ["https://cdn.moxel.ir:8443/Setup.exe", null],
    ["https://user@cdn.moxel.ir/Setup.exe", null],
    ["https://[::1]/Setup.exe", null],
    ["https://bad host/Setup.exe", null],
  ];
  for (const [url, fetched] of cases) {
    await t.test(url, async () => {
      const files = fetched ? { [fetched]: { bytes: exe } } : {};
      const { page, states: s, last } = await install({ files }, { url });
      if (fetched) {
        assert.equal(last.state, "installed");
        assert.deepEqual(page.requests.map((r) => r.url), [fetched]);
      } else {
        assert.deepEqual(s.map(stripReply), [{ op: "state", key: "k", state: "failed", reason: "not a Moxel address" }]);
        assert.deepEqual(page.requests, []);
        assert.deepEqual(page.shell.calls, []);
      }
    });
  }
  await t.test("the maker domain comes from the build", async () => {
    const files = { "https://cdn.maker.test/Setup.exe": { bytes: exe } };
    const ok = await install({ files, domain: "maker.test" }, { url: "https://cdn.maker.test/Setup.exe" });
    assert.equal(ok.last.state, "installed");
    const refused = await install({ files, domain: "maker.test" }, { url: CDN + "Setup.exe" });
    assert.equal(refused.last.reason, "not a Moxel address");
  });
});

test("the file name", async (t) => {
  // [address, key, filename announced]
  const cases = [
    [CDN + "Moxel%20Setup%201.2.exe", "k", "Moxel Setup 1.2.exe"],
    [CDN + "%D9%85%D9%88%DA%A9%D8%B3%D9%84.exe?sig=a/b.msi", "k", "موکسل.exe"],
    [CDN, "k", "k.exe"],
    [CDN + "?name=/x.msi", "k", "k.exe"],
    [CDN + "a.msi#part/b.exe", "k", "a.msi"],
  ];
  for (const [url, key, filename] of cases) {
    await t.test(url, async () => {
      const { page, last } = await install({ files: { [url.split("#")[0]]: { bytes: pattern(10) } } }, { url, key });
      assert.equal(last.state, "installed");
      assert.deepEqual(page.shell.got.begins, [{ filename, total: 10 }]);
    });
  }
  await t.test("a name that does not decode fails before downloading", async () => {
    const url = CDN + "Setup%E0%A4%A.exe";
    const { page, states: s } = await install({ files: { [url]: { bytes: pattern(10) } } }, { url });
    assert.deepEqual(s.map(stripReply), [{ op: "state", key: "k", state: "failed", reason: "bad installer name" }]);
    assert.deepEqual(page.requests, []);
    assert.deepEqual(page.shell.calls, []);
  });
});

test("a 5 MiB download", async (t) => {
  const source = pattern(5 * MiB);
  const url = CDN + "Setup.exe";
  for (const readSize of [65536, 100000, 3 * MiB]) {
    await t.test(`read in pieces of ${readSize} bytes`, async () => {
      const { page, states: s } = await install({ files: { [url]: { bytes: source, readSize } } }, { url, size: 5 * MiB, kind: "exe" });
      const sizes = page.shell.got.chunks.map((c) => c.length);
      const flushAt = Math.ceil(2 * MiB / readSize) * readSize;
      for (const n of sizes.slice(0, -1)) {
        assert.ok(n >= 2 * MiB && n === Math.min(flushAt, 5 * MiB), `chunk of ${n} bytes`);
      }
      assert.equal(sizes.reduce((a, b) => a + b, 0), 5 * MiB);
      assert.ok(page.shell.bytes().equals(Buffer.from(source)), "the chunks join to the source");
      assert.deepEqual(page.shell.names(), ["moxel_pelgar_begin", ...sizes.map(() => "moxel_pelgar_chunk"), "moxel_pelgar_install"]);
      assert.deepEqual(page.shell.got.begins, [{ filename: "Setup.exe", total: 5 * MiB }]);
      assert.deepEqual(page.shell.calls.at(-1).args, { kind: "exe" });
      assert.deepEqual(s.map((r) => r.state), ["downloading", "verifying", "installing", "installed"]);
      assert.equal(s.at(-1).path, "C:\\Program Files\\Moxel Tolvane");
      assert.deepEqual(page.requests[0].init.credentials, "include");
      assert.ok(page.requests[0].init.signal instanceof AbortSignal);
    });
  }
  await t.test("chunks are standard base64", async () => {
    const page = installerPage({ files: { [url]: { bytes: source } } });
    const texts = [];
    page.win.__FRAME__.core.invoke = (cmd, args) => {
      if (cmd === "moxel_pelgar_chunk") texts.push(args.data);
      return page.shell.invoke(cmd, args);
    };
    page.post({ op: "install", key: "k", url });
    await finished(page, "k");
    for (const b64 of texts) {
      assert.match(b64, /^[A-Za-z0-9+/]*={0,2}$/);
      assert.equal(Buffer.from(b64, "base64").toString("base64"), b64);
    }
  });
});

test("the next chunk is read while one is on its way", async (t) => {
  const url = CDN + "Setup.exe";
  const source = pattern(5 * MiB);
  const run = async (chunkFails) => {
    let reads = 0;
    let pending = 0;
    let most = 0;
    let release;
    const shell = pelgarShell({
      moxel_pelgar_chunk: (a) => {
        pending++;
        most = Math.max(most, pending);
        shell.got.chunks.push(Buffer.from(a.data, "base64"));
        const first = shell.got.chunks.length === 1;
        return new Promise((resolve, reject) => {
          const end = () => { pending--; if (first && chunkFails) reject("disk full"); else resolve(shell.bytes().length); };
          if (first) release = end; else setImmediate(end);
        });
      },
    });
    const page = installerPage({ files: { [url]: { bytes: source, readSize: 65536, onRead: () => { reads++; } } }, shell });
    page.post({ op: "install", key: "k", url });
    // While the first chunk call is held, the download goes on up to the
    // next chunk, which waits for the first to be answered.
    for (let i = 0; i < 5000 && reads < 64; i++) await new Promise((r) => setImmediate(r));
    assert.ok(reads >= 64, `${reads} reads while the first chunk was on its way`);
    await settle();
    assert.equal(shell.got.chunks.length, 1, "one chunk call on its way at a time");
    release();
    return { page, shell, states: await finished(page, "k"), most: () => most };
  };
  await t.test("in order, one at a time", async () => {
    const { shell, states: s, most } = await run(false);
    assert.equal(most(), 1);
    assert.ok(shell.bytes().equals(Buffer.from(source)), "the chunks join to the source");
    assert.equal(s.at(-1).state, "installed");
  });
  await t.test("a chunk that fails meanwhile fails the install, and nothing is on its way at the cancel", async () => {
    const { page, states: s, most } = await run(true);
    assert.equal(most(), 1);
    assert.deepEqual(s.at(-1), { moxelPelgarReply: 1, op: "state", key: "k", state: "failed", reason: "disk full" });
    assert.equal(page.shell.names().at(-1), "moxel_pelgar_cancel");
    assert.ok(!page.shell.names().includes("moxel_pelgar_install"));
  });
});

test("progress", async (t) => {
  const url = CDN + "Setup.exe";
  await t.test("at most every 500 ms, then one final with rate 0", async () => {
    const bytes = pattern(5 * MiB);
    const page = installerPage({ files: { [url]: { bytes, readSize: 100000, msPerRead: 100 } } });
    let begunAt;
    page.win.__FRAME__.core.invoke = (cmd, args) => {
      if (cmd === "moxel_pelgar_begin") begunAt = page.clock.now;
      return page.shell.invoke(cmd, args);
    };
    page.post({ op: "install", key: "k", url });
    await finished(page, "k");
    const progress = page.posted.filter((p) => p.data.op === "progress");
    const during = progress.slice(0, -1);
    assert.ok(during.length >= 8, `${during.length} progress replies`);
    let prev = { at: begunAt, received: 0 };
    for (const p of during) {
      assert.ok(p.at - prev.at >= 500, `gap ${p.at - prev.at} ms`);
      assert.ok(p.at - prev.at < 500 + 100, `gap ${p.at - prev.at} ms`);
      assert.equal(p.data.total, 5 * MiB);
      assert.equal(p.data.rate, (p.data.received - prev.received) * 1000 / (p.at - prev.at));
      prev = { at: p.at, received: p.data.received };
    }
    assert.deepEqual(stripReply(progress.at(-1).data), { op: "progress", key: "k", received: 5 * MiB, total: 5 * MiB, rate: 0 });
  });
  await t.test("unknown total: 0 during, the received count at the end", async () => {
    const bytes = pattern(300000);
    const page = installerPage({ files: { [url]: { bytes, readSize: 1000, msPerRead: 20, contentLength: null } } });
    page.post({ op: "install", key: "k", url });
    await finished(page, "k");
    const progress = replies(page, "k").filter((r) => r.op === "progress");
    assert.ok(progress.length > 2);
    assert.ok(progress.slice(0, -1).every((p) => p.total === 0));
    assert.deepEqual(stripReply(progress.at(-1)), { op: "progress", key: "k", received: 300000, total: 300000, rate: 0 });
    assert.deepEqual(page.shell.got.begins, [{ filename: "Setup.exe", total: null }]);
  });
});

test("size against the catalogue", async (t) => {
  const url = CDN + "Setup.exe";
  const n = 100000;
  // [size, Content-Length header (null: none), proceeds?, total announced]
  const cases = [
    [n + 4096, null, true, n + 4096],
    [n + 4097, null, false, n + 4097],
    [n - 4096, null, true, n - 4096],
    [n - 4097, null, false, n - 4097],
    [n + 4097, true, false, n],
    [undefined, null, true, null],
    [0, null, true, null],
    ["104096", null, true, n + 4096],
  ];
  for (const [size, contentLength, proceeds, total] of cases) {
    await t.test(`size ${size}, Content-Length ${contentLength === true ? n : "none"}`, async () => {
      const { page, states: s, last } = await install({ files: { [url]: { bytes: pattern(n), contentLength } } }, { url, size });
      assert.deepEqual(page.shell.got.begins.map((b) => b.total), [total]);
      if (proceeds) {
        assert.equal(last.state, "installed");
      } else {
        assert.deepEqual(s.map((r) => r.state), ["downloading", "verifying", "failed"]);
        assert.equal(last.reason, "size differs from the catalogue");
        assert.deepEqual(page.shell.names().slice(-1), ["moxel_pelgar_cancel"]);
        assert.ok(!page.shell.names().includes("moxel_pelgar_install"));
      }
    });
  }
});

test("cancel", async (t) => {
  const url = CDN + "Setup.exe";
  for (const withAbort of [true, false]) {
    await t.test(`during the download${withAbort ? "" : ", page without abort controllers"}`, async () => {
      let page;
      const files = { [url]: { bytes: pattern(5 * MiB), readSize: 100000, onRead: (i) => {
        if (i === 30) page.message({ moxelPelgar: 1, op: "cancel", key: "k" });
      } } };
      page = installerPage({ files });
      if (!withAbort) page.win.AbortController = undefined;
      page.post({ op: "install", key: "k", url });
      const s = await finished(page, "k");
      assert.deepEqual(s.map(stripReply), [
        { op: "state", key: "k", state: "downloading" },
        { op: "state", key: "k", state: "cancelled", reason: "cancelled" },
      ]);
      assert.deepEqual(page.shell.names(), ["moxel_pelgar_begin", "moxel_pelgar_chunk", "moxel_pelgar_cancel"]);
      const signal = page.requests[0].init.signal;
      assert.equal(signal ? signal.aborted : null, withAbort ? true : null);
      page.post({ op: "cancel", key: "k" });
      await settle();
      assert.equal(states(page, "k").length, 2, "a finished job cannot be cancelled");
    });
  }
  await t.test("an unknown key does nothing", async () => {
    let page;
    const files = { [url]: { bytes: pattern(300000), readSize: 100000, onRead: (i) => {
      if (i === 1) page.message({ moxelPelgar: 1, op: "cancel", key: "other" });
    } } };
    page = installerPage({ files });
    page.post({ op: "install", key: "k", url });
    const s = await finished(page, "k");
    assert.equal(s.at(-1).state, "installed");
    assert.ok(!page.shell.names().includes("moxel_pelgar_cancel"));
    assert.deepEqual(replies(page, "other"), []);
  });
  await t.test("a key that runs already is not started again, and its cancel reaches the running one", async () => {
    const gates = {};
    const hold = (name) => new Promise((r) => { gates[name] = r; });
    const files = {
      [CDN + "a.exe"]: { bytes: pattern(3000), readSize: 1000, onRead: (i) => (i === 1 ? hold("a") : undefined) },
      [CDN + "b.exe"]: { bytes: pattern(3000), readSize: 1000 },
    };
    const page = installerPage({ files });
    page.post({ op: "install", key: "k", url: CDN + "a.exe" });
    await settle();
    page.post({ op: "install", key: "k", url: CDN + "b.exe" });
    page.post({ op: "install", key: "k", url: "http://elsewhere.example/c.exe" });
    await settle();
    page.message({ moxelPelgar: 1, op: "cancel", key: "k" });
    gates.a();
    const s = await finished(page, "k");
    await settle(100);
    assert.deepEqual(states(page, "k").map(stripReply), [
      { op: "state", key: "k", state: "downloading" },
      { op: "state", key: "k", state: "cancelled", reason: "cancelled" },
    ]);
    assert.equal(s.length, 2);
    assert.deepEqual(page.requests.map((r) => r.url), [CDN + "a.exe"]);
  });
  await t.test("one that waits for its turn ends at once, and the shell never hears of it", async () => {
    const gates = {};
    const hold = (name) => new Promise((r) => { gates[name] = r; });
    const files = {
      [CDN + "a.exe"]: { bytes: pattern(3000), readSize: 1000, onRead: (i) => (i === 1 ? hold("a") : undefined) },
      [CDN + "b.exe"]: { bytes: pattern(3000), readSize: 1000 },
    };
    const page = installerPage({ files, shell: oneSlotShell() });
    page.post({ op: "install", key: "a", url: CDN + "a.exe" });
    page.post({ op: "install", key: "b", url: CDN + "b.exe" });
    await settle();
    page.message({ moxelPelgar: 1, op: "cancel", key: "b" });
    await settle();
    assert.deepEqual(states(page, "b").map(stripReply), [{ op: "state", key: "b", state: "cancelled", reason: "cancelled" }]);
    gates.a();
    assert.equal((await finished(page, "a")).at(-1).state, "installed");
    await settle(100);
    assert.equal(states(page, "b").length, 1);
    assert.deepEqual(page.requests.map((r) => r.url), [CDN + "a.exe"]);
    assert.ok(!page.shell.names().includes("moxel_pelgar_cancel"));
    // The key may be installed again afterwards.
    page.post({ op: "install", key: "b", url: CDN + "b.exe" });
    await settle(200);
    assert.equal(states(page, "b").at(-1).state, "installed");
  });
  await t.test("while the last chunk is on its way: kept, nothing is installed", async () => {
    // A file in one chunk (under 2 MiB), and one whose last chunk follows a full one.
    for (const n of [1000, 2 * MiB + 5000]) {
      let release;
      const shell = pelgarShell({
        moxel_pelgar_chunk: (a) => {
          shell.got.chunks.push(Buffer.from(a.data, "base64"));
          return shell.bytes().length === n ? new Promise((r) => { release = r; }) : shell.got.chunks.length;
        },
      });
      const page = installerPage({ files: { [url]: { bytes: pattern(n), readSize: 65536 } }, shell });
      page.post({ op: "install", key: "k", url, size: n });
      for (let i = 0; i < 5000 && !release; i++) await new Promise((r) => setImmediate(r));
      assert.ok(release, "the last chunk call was made");
      page.message({ moxelPelgar: 1, op: "cancel", key: "k" });
      await settle();
      release(n);
      const s = await finished(page, "k");
      assert.deepEqual(s.map(stripReply), [
        { op: "state", key: "k", state: "downloading" },
        { op: "state", key: "k", state: "cancelled", reason: "cancelled" },
      ], `${n} bytes`);
      assert.ok(!page.shell.names().includes("moxel_pelgar_install"));
      assert.equal(page.shell.names().at(-1), "moxel_pelgar_cancel");
    }
  });
});

test("failures", async (t) => {
  const url = CDN + "Setup.exe";
  const ok = { [url]: { bytes: pattern(5000) } };
  // [name, files, shell overrides, last state, reason, cancel called?]
  const cases = [
    ["not found", {}, {}, "failed", "download 404", true],
    ["server error", { [url]: { status: 503 } }, {}, "failed", "download 503", true],
    ["no body", { [url]: { noBody: true } }, {}, "failed", "download 200", true],
    ["network error", { [url]: { fails: "Load failed" } }, {}, "failed", "Load failed", true],
    ["begin refused", ok, { moxel_pelgar_begin: () => { throw "unsupported installer kind"; } }, "failed", "unsupported installer kind", true],
    ["chunk refused", ok, { moxel_pelgar_chunk: () => { throw "no download in progress"; } }, "failed", "no download in progress", true],
    ["install refused", ok, { moxel_pelgar_install: () => { throw "incomplete download"; } }, "failed", "incomplete download", true],
    ["install error object", ok, { moxel_pelgar_install: () => { throw { code: 1 }; } }, "failed", "[object Object]", true],
    ["cancel failing too", {}, { moxel_pelgar_cancel: () => { throw "state poisoned"; } }, "failed", "download 404", true],
    ["installer exit 1603", ok, { moxel_pelgar_install: () => ({ exit: 1603 }) }, "failed", "installer exit 1603", false],
    ["installer exit -1", ok, { moxel_pelgar_install: () => ({ exit: -1 }) }, "failed", "installer exit -1", false],
    ["no answer", ok, { moxel_pelgar_install: () => null }, "failed", "installer exit ?", false],
  ];
  for (const [name, files, overrides, state, reason, cancelled] of cases) {
    await t.test(name, async () => {
      const { page, states: s, last } = await install({ files, shell: pelgarShell(overrides) }, { url });
      assert.equal(s[0].state, "downloading");
      assert.deepEqual(stripReply(last), { op: "state", key: "k", state, reason });
      assert.equal(page.shell.names().includes("moxel_pelgar_cancel"), cancelled);
    });
  }
  await t.test("installed without a path", async () => {
    const { last } = await install({ files: ok, shell: pelgarShell({ moxel_pelgar_install: () => ({ exit: 0 }) }) }, { url, kind: "" });
    assert.deepEqual(stripReply(last), { op: "state", key: "k", state: "installed", path: "" });
  });
  await t.test("kind: null when missing or empty", async () => {
    for (const kind of [undefined, ""]) {
      const { page } = await install({ files: ok }, { url, kind });
      assert.deepEqual(page.shell.calls.at(-1), { cmd: "moxel_pelgar_install", args: { kind: null } });
    }
  });
  await t.test("the cancel reaches the shell before the page hears of the failure", async () => {
    const page = installerPage({ files: {} });
    let stateWhenCancelled;
    page.win.__FRAME__.core.invoke = (cmd, args) => {
      if (cmd === "moxel_pelgar_cancel") stateWhenCancelled = states(page, "k").at(-1).state;
      return page.shell.invoke(cmd, args);
    };
    page.post({ op: "install", key: "k", url });
    await finished(page, "k");
    assert.equal(stateWhenCancelled, "downloading");
  });
});

test('"no shell" once the framework globals are gone', async () => {
  const url = CDN + "Setup.exe";
  const page = installerPage({ files: { [url]: { bytes: pattern(10) } }, via: "internals" });
  await settle();
  delete page.win.__FRAME_INTERNALS__;
  page.post({ op: "install", key: "k", url });
  page.post({ op: "installed", id: 1 });
  page.post({ op: "launch", id: 2, path: "C:\\Moxel" });
  const s = await finished(page, "k");
  await settle();
  assert.deepEqual(s.map(stripReply), [
    { op: "state", key: "k", state: "downloading" },
    { op: "state", key: "k", state: "failed", reason: "no shell" },
  ]);
  assert.deepEqual(replies(page).filter((r) => r.id).map(stripReply), [
    { op: "installed", id: 1, apps: [] },
    { op: "launched", id: 2, error: "no shell" },
  ]);
  assert.deepEqual(page.shell.calls, []);
});

// The shell's side as it is: one slot, which a begin points at a new file
// of that name, chunks append to, the install takes out (and checks its size
// as the shell does) and a cancel empties, deleting its file.
function oneSlotShell() {
  const files = new Map();
  let slot = null;
  const installed = [];
  const shell = makeShell({
    moxel_pelgar_begin: (a) => {
      files.set(a.filename, []);
      slot = { name: a.filename, total: a.total || 0, received: 0 };
      return "/tmp/moxel-pelgar/" + a.filename;
    },
    moxel_pelgar_chunk: (a) => {
      if (!slot) throw "no download in progress";
      const file = files.get(slot.name);
      if (!file) throw "No such file or directory";
      const bytes = Buffer.from(a.data, "base64");
      file.push(bytes);
      slot.received += bytes.length;
      return slot.received;
    },
    moxel_pelgar_install: async () => {
      if (!slot) throw "no download in progress";
      const taken = slot;
      slot = null;
      const file = files.get(taken.name);
      files.delete(taken.name);
      const bytes = file ? Buffer.concat(file) : Buffer.alloc(0);
      if (!bytes.length || bytes.length !== taken.received || (taken.total && taken.total !== taken.received)) {
        throw "incomplete download";
      }
      await new Promise((r) => setImmediate(r));
      installed.push({ name: taken.name, bytes });
      return { exit: 0, path: "C:\\Moxel\\" + taken.name };
    },
    moxel_pelgar_cancel: () => {
      if (slot) files.delete(slot.name);
      slot = null;
      return null;
    },
  });
  return Object.assign(shell, { installed });
}

test("several keys against a shell with one slot", async (t) => {
  const bytes = { a: pattern(3 * MiB, 1), b: pattern(1000, 2), c: pattern(2 * MiB + 10, 3) };
  const url = (k) => CDN + k + (k === "b" ? ".msi" : ".exe");
  // Each read waits for the event loop, as the network does, so that
  // messages for other keys arrive while a download runs.
  const onRead = () => new Promise((r) => setImmediate(r));
  const serveAll = () => Object.fromEntries(Object.keys(bytes).map((k) => [url(k), { bytes: bytes[k], readSize: 50000, onRead }]));
  const finalStates = (page, key) => states(page, key).filter((r) => FINAL.includes(r.state));

  await t.test("one after another: each installs its own bytes and ends once", async () => {
    const page = installerPage({ files: serveAll(), shell: oneSlotShell() });
    for (const k of ["a", "b", "c"]) page.post({ op: "install", key: k, url: url(k) });
    for (const k of ["a", "b", "c"]) {
      assert.deepEqual((await finished(page, k)).map((r) => r.state), ["downloading", "verifying", "installing", "installed"], k);
    }
    await settle(100);
    for (const k of ["a", "b", "c"]) assert.equal(finalStates(page, k).length, 1, k);
    assert.deepEqual(page.shell.installed.map((i) => i.name), ["a.exe", "b.msi", "c.exe"]);
    for (const i of page.shell.installed) assert.ok(i.bytes.equals(Buffer.from(bytes[i.name[0]])), i.name);
    // A later key starts when the one before it has ended.
    const at = (k, state) => page.posted.findIndex((p) => p.data.key === k && p.data.state === state);
    assert.ok(at("b", "downloading") > at("a", "installed"));
    assert.ok(at("c", "downloading") > at("b", "installed"));
  });
  await t.test("a key posted twice runs once", async () => {
    const page = installerPage({ files: serveAll(), shell: oneSlotShell() });
    page.post({ op: "install", key: "a", url: url("a") });
    page.post({ op: "install", key: "a", url: url("a") });
    await finished(page, "a");
    await settle(200);
    assert.deepEqual(finalStates(page, "a").map((r) => r.state), ["installed"]);
    assert.equal(page.requests.length, 1);
    assert.equal(page.shell.installed.length, 1);
    assert.ok(page.shell.installed[0].bytes.equals(Buffer.from(bytes.a)));
  });
  await t.test("a failing key touches no other key's download", async () => {
    // While a's download runs, b differs from its catalogue size and c is
    // not found: their cancels must not empty a's download.
    const page = installerPage({ files: serveAll(), shell: oneSlotShell() });
    page.post({ op: "install", key: "a", url: url("a") });
    page.post({ op: "install", key: "b", url: url("b"), size: 100000 });
    page.post({ op: "install", key: "c", url: CDN + "missing.exe" });
    assert.equal((await finished(page, "a")).at(-1).state, "installed");
    assert.equal((await finished(page, "b")).at(-1).reason, "size differs from the catalogue");
    assert.equal((await finished(page, "c")).at(-1).reason, "download 404");
    assert.deepEqual(page.shell.installed.map((i) => i.name), ["a.exe"]);
    assert.ok(page.shell.installed[0].bytes.equals(Buffer.from(bytes.a)));
  });
});
