"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { PARTS, partSource, makeWindow, makeShell, settle } = require("./harness");

// The parts are joined as they are, with nothing between them.
const bundle = (domain) => PARTS.map((p) => partSource(p, domain)).join("");

test("the joined parts run together in one page", async () => {
  const text = bundle("moxel.ir");
  assert.ok(!text.includes("@MOXEL_MAKER_DOMAIN@"));
  const shell = makeShell({ tts_available: () => true });
  const page = makeWindow({ href: "https://app.moxel.ir/app/pelgar-desktop", frame: shell, internals: shell });
  vm.runInContext(text, vm.createContext(page.win));
  await settle();
  assert.equal(page.win.__MOXEL_DESKTOP__, true);
  assert.equal(page.win.__MX_SCOPE_GUARD__, true);
  assert.equal(typeof page.win.__mxScopeTarget, "function");
  assert.deepEqual(page.posted.map((p) => p.data), [{ moxelPelgarReply: 1, op: "hello", ok: true }]);
  assert.equal(page.frames.length, 1);
});

test("no part throws out of the script, whatever the window lacks", async (t) => {
  const hostile = new Proxy({}, { get() { throw new Error("denied"); }, has: () => true });
  const windows = [
    ["an empty window", () => ({})],
    ["a window whose every property throws", () => ({ window: hostile })],
    ["a window without its globals", () => {
      const w = { location: { href: "https://app.moxel.ir/", pathname: "/", origin: "https://app.moxel.ir" } };
      w.window = w;
      w.top = w;
      w.self = w;
      w.__MX_PANEL_URL = "https://app.moxel.ir/app/tolvane";
      return w;
    }],
  ];
  for (const [name, make] of windows) {
    for (const part of [...PARTS, null]) {
      await t.test(`${name}: ${part || "all parts"}`, () => {
        const text = part ? partSource(part) : bundle("moxel.ir");
        assert.doesNotThrow(() => vm.runInContext(text, vm.createContext(make())));
      });
    }
  }
});
