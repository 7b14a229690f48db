"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { makeWindow, makeShell, settle } = require("./harness");

function splashPage(opts = {}) {
  const shell = makeShell(opts.handlers);
  const page = makeWindow({ parts: ["splash_ready"], internals: shell, ...opts });
  return { ...page, shell };
}

// Runs what the page would run after its load: frames, then timers.
function afterLoad(page) {
  page.runFrames();
  page.runTimers();
}

test("a loaded page reports ready after one animation frame and 120 ms", () => {
  const page = splashPage();
  assert.equal(page.frames.length, 1);
  assert.deepEqual(page.shell.calls, []);
  page.runFrames();
  assert.deepEqual(page.timers.map((t) => t.ms), [120]);
  assert.deepEqual(page.shell.calls, []);
  page.runTimers();
  assert.deepEqual(page.shell.calls, [{ cmd: "moxel_app_ready", args: {} }]);
});

test("a loading page waits for the load event, once", () => {
  const page = splashPage({ readyState: "interactive" });
  afterLoad(page);
  assert.deepEqual(page.shell.calls, []);
  page.emit("load");
  page.emit("load");
  afterLoad(page);
  assert.deepEqual(page.shell.names(), ["moxel_app_ready"]);
});

test("the manual meta", async (t) => {
  // [name, meta elements, reports automatically?]
  const cases = [
    ["manual", [{ name: "moxel-splash", content: "manual" }], false],
    ["manual among others", [{ name: "viewport", content: "x" }, { name: "moxel-splash", content: "auto" },
      { name: "moxel-splash", content: "manual" }], false],
    ["other content", [{ name: "moxel-splash", content: "Manual" }], true],
    ["no content", [{ name: "moxel-splash" }], true],
    ["other name", [{ name: "splash", content: "manual" }], true],
  ];
  for (const [name, metas, reports] of cases) {
    await t.test(name, () => {
      const page = splashPage({ metas });
      afterLoad(page);
      assert.deepEqual(page.shell.names(), reports ? ["moxel_app_ready"] : []);
    });
  }
  await t.test("is read at load, after the page's head was parsed", () => {
    const page = splashPage({ readyState: "loading" });
    page.win.document.getElementsByTagName = () => [{ getAttribute: (a) => ({ name: "moxel-splash", content: "manual" })[a] }];
    page.emit("load");
    afterLoad(page);
    assert.deepEqual(page.shell.calls, []);
  });
});

test("does nothing without the internal global or outside the top frame", async (t) => {
  const cases = [
    ["sub-frame", { subframe: true }],
    ["no internal global", { internals: undefined }],
    ["only the page API global", { internals: undefined, frame: makeShell() }],
    ["internal global without invoke", { internals: { invoke: "no" } }],
  ];
  for (const [name, opts] of cases) {
    await t.test(name, () => {
      const page = splashPage(opts);
      afterLoad(page);
      assert.equal(page.frames.length + page.timers.length, 0);
      assert.ok(!page.posted.length);
    });
  }
});

test("a failing or vanished ready call is ignored", async (t) => {
  await t.test("rejection", async () => {
    const page = splashPage({ handlers: { moxel_app_ready: () => { throw "ready: not the application's own page"; } } });
    afterLoad(page);
    await settle();
    assert.deepEqual(page.shell.names(), ["moxel_app_ready"]);
  });
  await t.test("the global is removed before the timer fires", () => {
    const page = splashPage();
    page.runFrames();
    delete page.win.__FRAME_INTERNALS__;
    assert.doesNotThrow(() => page.runTimers());
  });
  await t.test("the global is replaced: the current one is called", () => {
    const page = splashPage();
    const later = makeShell();
    page.win.__FRAME_INTERNALS__ = { invoke: later.invoke };
    afterLoad(page);
    assert.deepEqual(later.names(), ["moxel_app_ready"]);
    assert.deepEqual(page.shell.calls, []);
  });
});
