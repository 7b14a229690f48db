"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { makeWindow, makeShell, settle } = require("./harness");

function speechPage({ available = true, handlers = {}, ...opts } = {}) {
  const shell = makeShell({ tts_available: () => available, ...handlers });
  const page = makeWindow({ parts: ["tts_bridge"], frame: shell, ...opts });
  return { ...page, shell };
}

// A window (or frame) that sent a message and records what it gets back.
function sender() {
  const got = [];
  return { got, postMessage: (data, targetOrigin) => got.push({ data: structuredClone(data), targetOrigin }) };
}

test("marks the page and installs once per document", async () => {
  const page = speechPage();
  assert.equal(page.win.__MOXEL_DESKTOP__, true);
  assert.equal(page.win.__MOXEL_DESKTOP_BRIDGE_INSTALLED__, true);
  page.load("tts_bridge");
  page.message({ type: "moxel.tts.speak", text: "salam" });
  await settle();
  assert.deepEqual(page.shell.names(), ["tts_available", "tts_speak"]);
});

test("origins", async (t) => {
  // [origin, answered?]
  const cases = [
    ["https://app.moxel.ir", true],
    ["https://moxel.ir", true],
    ["https://cdn.moxel.ir:8443", true],
    ["http://a.b.moxel.ir", true],
    ["http://localhost:5173", true],
    ["https://localhost", true],
    ["http://127.0.0.1:9", true],
    ["https://evil.example", false],
    ["https://evilmoxel.ir", false],
    ["https://moxel.ir.evil.example", false],
    ["https://moxelxir", false],
    ["http://127.0.0.2", false],
    ["null", false],
    ["not an origin", false],
    ["", false],
  ];
  for (const [origin, answered] of cases) {
    await t.test(origin || "(empty)", async () => {
      const page = speechPage();
      const from = sender();
      page.message({ type: "moxel.tts.ping" }, origin, from);
      await settle();
      assert.deepEqual(from.got, answered ? [{ data: { type: "moxel.tts.pong" }, targetOrigin: origin }] : []);
      assert.deepEqual(page.shell.names(), answered ? ["tts_available"] : []);
    });
  }
  await t.test("the maker domain comes from the build", async () => {
    const page = speechPage({ domain: "maker.test" });
    const from = sender();
    page.message({ type: "moxel.tts.ping" }, "https://moxel.ir", from);
    page.message({ type: "moxel.tts.ping" }, "https://x.maker.test", from);
    await settle();
    assert.deepEqual(from.got.map((g) => g.targetOrigin), ["https://x.maker.test"]);
  });
});

test("pong goes to the sender, or to the window without one, with the sender's origin", async (t) => {
  await t.test("no source: the window itself", async () => {
    const page = speechPage();
    page.message({ type: "moxel.tts.ping" }, "http://localhost:3000", null);
    await settle();
    assert.deepEqual(page.posted.map(({ data, targetOrigin }) => ({ data, targetOrigin })),
      [{ data: { type: "moxel.tts.pong" }, targetOrigin: "http://localhost:3000" }]);
  });
  await t.test('"null" origin is trusted by no page, not even one whose own origin is opaque', async () => {
    for (const href of ["data:text/html,hi", "https://app.moxel.ir/app/tolvane"]) {
      const page = speechPage({ href });
      const from = sender();
      page.message({ type: "moxel.tts.ping" }, "null", from);
      page.message({ type: "moxel.tts.speak", text: "salam" }, "null", from);
      await settle();
      assert.deepEqual(from.got, [], href);
      assert.deepEqual(page.shell.names(), [], href);
    }
  });
  await t.test("a failing post is ignored", async () => {
    const page = speechPage();
    page.message({ type: "moxel.tts.ping" }, "https://app.moxel.ir", { postMessage() { throw new Error("gone"); } });
    await settle();
  });
});

test("messages that are not speech messages are ignored", async () => {
  const page = speechPage();
  for (const data of [null, 0, "moxel.tts.ping", {}, { type: 5 }, { type: "moxel.ttsping" },
    { type: "Moxel.tts.ping" }, { type: "moxel.tts.other" }, { type: "moxel.tts." }]) {
    page.message(data);
  }
  await settle();
  assert.deepEqual(page.shell.calls, []);
  assert.deepEqual(page.posted, []);
});

test("speak", async (t) => {
  const long = "a".repeat(395) + "     bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  // [name, message fields, tts_speak arguments or null for no call at all]
  const cases = [
    ["defaults", { text: "salam" }, { text: "salam", lang: "fa-IR", rate: 1 }],
    ["trimmed", { text: "  salam\n", lang: "en-US", rate: 1.5 }, { text: "salam", lang: "en-US", rate: 1.5 }],
    ["500 characters: cut to 400, then trimmed", { text: long }, { text: "a".repeat(395), lang: "fa-IR", rate: 1 }],
    ["blanks before the cut stay out", { text: " ".repeat(10) + "x".repeat(490) }, { text: "x".repeat(390), lang: "fa-IR", rate: 1 }],
    ["cut counts characters, not halves of pairs", { text: "😀".repeat(401) }, { text: "😀".repeat(400), lang: "fa-IR", rate: 1 }],
    ["Persian text", { text: "س".repeat(401) }, { text: "س".repeat(400), lang: "fa-IR", rate: 1 }],
    ["rate 0", { text: "x", rate: 0 }, { text: "x", lang: "fa-IR", rate: 1 }],
    ["rate below 0", { text: "x", rate: -1 }, { text: "x", lang: "fa-IR", rate: 1 }],
    ["rate 2.5", { text: "x", rate: 2.5 }, { text: "x", lang: "fa-IR", rate: 1 }],
    ["rate as text", { text: "x", rate: "1.5" }, { text: "x", lang: "fa-IR", rate: 1 }],
    ["rate NaN", { text: "x", rate: NaN }, { text: "x", lang: "fa-IR", rate: 1 }],
    ["rate 2 stays", { text: "x", rate: 2 }, { text: "x", lang: "fa-IR", rate: 2 }],
    ["rate 0.1 stays", { text: "x", rate: 0.1 }, { text: "x", lang: "fa-IR", rate: 0.1 }],
    ["lang that is not a text", { text: "x", lang: 7 }, { text: "x", lang: "fa-IR", rate: 1 }],
    ["an empty lang stays", { text: "x", lang: "" }, { text: "x", lang: "", rate: 1 }],
    ["blanks only", { text: " \t\n " }, null],
    ["empty", { text: "" }, null],
    ["text that is not a text", { text: 42 }, null],
  ];
  for (const [name, fields, expected] of cases) {
    await t.test(name, async () => {
      const page = speechPage();
      page.message({ type: "moxel.tts.speak", ...fields });
      await settle();
      assert.deepEqual(page.shell.calls, expected
        ? [{ cmd: "tts_available", args: {} }, { cmd: "tts_speak", args: expected }]
        : []);
    });
  }
  await t.test("unavailable: no speak", async () => {
    const page = speechPage({ available: false });
    page.message({ type: "moxel.tts.speak", text: "x" });
    await settle();
    assert.deepEqual(page.shell.names(), ["tts_available"]);
  });
  await t.test("a failing speak is not reported", async () => {
    const page = speechPage({ handlers: { tts_speak: () => { throw "no tts backend"; } } });
    page.message({ type: "moxel.tts.speak", text: "x" });
    await settle();
    assert.deepEqual(page.posted, []);
  });
});

test("probe", async (t) => {
  await t.test("once per document", async () => {
    const page = speechPage();
    const from = sender();
    for (let i = 0; i < 3; i++) {
      page.message({ type: "moxel.tts.ping" }, "https://app.moxel.ir", from);
      page.message({ type: "moxel.tts.speak", text: "x" + i });
      await settle();
    }
    assert.equal(page.shell.names().filter((n) => n === "tts_available").length, 1);
    assert.equal(from.got.length, 3);
    const next = speechPage();
    next.message({ type: "moxel.tts.ping" });
    await settle();
    assert.deepEqual(next.shell.names(), ["tts_available"], "a new document probes afresh");
  });
  await t.test("while the first probe is pending, later calls see unavailable", async () => {
    let answer;
    const page = speechPage({ handlers: { tts_available: () => new Promise((r) => { answer = r; }) } });
    const first = sender();
    const second = sender();
    page.message({ type: "moxel.tts.ping" }, "https://app.moxel.ir", first);
    await settle();
    page.message({ type: "moxel.tts.ping" }, "https://app.moxel.ir", second);
    await settle();
    answer(true);
    await settle();
    assert.equal(first.got.length, 1);
    assert.equal(second.got.length, 0);
  });
  // [name, how the probe goes]: each leaves speech unavailable, no pong.
  const unavailable = [
    ["answer false", { available: false }],
    ["answer null", { available: null }],
    ["rejected", { handlers: { tts_available: () => { throw "Command tts_available not allowed by ACL"; } } }],
    ["no framework global", { frame: undefined }],
    ["invoke throws", { frame: { invoke() { throw new Error("boom"); } } }],
    ["invoke answers without a promise", { frame: { invoke: () => true } }],
  ];
  for (const [name, opts] of unavailable) {
    await t.test(`${name}: no pong, later speak and stop do nothing`, async () => {
      const page = speechPage(opts);
      const from = sender();
      page.message({ type: "moxel.tts.ping" }, "https://app.moxel.ir", from);
      await settle();
      page.message({ type: "moxel.tts.speak", text: "x" });
      page.message({ type: "moxel.tts.stop" });
      await settle();
      assert.deepEqual(from.got, []);
      assert.ok(!page.shell.names().some((n) => n === "tts_speak" || n === "tts_stop"));
    });
  }
  await t.test("the framework global is read at call time", async () => {
    const page = speechPage({ frame: undefined });
    const shell = makeShell({ tts_available: () => true });
    page.win.__FRAME__ = { core: { invoke: shell.invoke } };
    page.message({ type: "moxel.tts.speak", text: "x" });
    await settle();
    assert.deepEqual(shell.names(), ["tts_available", "tts_speak"]);
  });
});

test("stop", async (t) => {
  await t.test("before any probe does nothing", async () => {
    const page = speechPage();
    page.message({ type: "moxel.tts.stop" });
    await settle();
    assert.deepEqual(page.shell.calls, []);
  });
  await t.test("once available, stops", async () => {
    const page = speechPage();
    page.message({ type: "moxel.tts.ping" });
    await settle();
    page.message({ type: "moxel.tts.stop" });
    await settle();
    assert.deepEqual(page.shell.calls.slice(1), [{ cmd: "tts_stop", args: {} }]);
  });
});
