"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { makeWindow, PANEL_URL } = require("./harness");

const HOST = "https://app.moxel.ir";

test("__mxScopeTarget", async (t) => {
  const { win } = makeWindow({ parts: ["scope_guard"], panelUrl: null });
  const target = win.__mxScopeTarget;
  // [name, start, here, referrer, expected]
  const cases = [
    ["root path goes to the start address", PANEL_URL, HOST + "/", "", PANEL_URL],
    ["root without a trailing slash", PANEL_URL, HOST, "", PANEL_URL],
    ["index.html", PANEL_URL, HOST + "/index.html", "", PANEL_URL],
    ["index.htm", PANEL_URL, HOST + "/index.htm?x=1", "", PANEL_URL],
    ["home", PANEL_URL, HOST + "/home#top", "", PANEL_URL],
    ["a launcher path is matched exactly", PANEL_URL, HOST + "/home/", "", ""],
    ["root with next stays", PANEL_URL, HOST + "/?next=/app/x", "", ""],
    ...["auth", "redirect", "share", "moxel_sso", "signin", "login", "ticket"].map((k) =>
      [`root with ${k} (no value) stays`, PANEL_URL, `${HOST}/?a=1&${k}`, "", ""]),
    ["a keep parameter's name is case-sensitive", PANEL_URL, HOST + "/?NEXT=1", "", PANEL_URL],
    ["own path stays", PANEL_URL, HOST + "/app/tolvane", "", ""],
    ["below own path stays", PANEL_URL, HOST + "/app/tolvane/settings", HOST + "/", ""],
    ["a longer segment is not own", PANEL_URL, HOST + "/app/tolvane2", HOST + "/index.htm", PANEL_URL],
    ["other panel, referrer /index.htm", PANEL_URL, HOST + "/app/other", HOST + "/index.htm", PANEL_URL],
    ["other panel, referrer root", PANEL_URL, HOST + "/app/other", HOST + "/", PANEL_URL],
    ["other panel, referrer under own", PANEL_URL, HOST + "/app/other", HOST + "/app/tolvane/x", ""],
    ["other panel, referrer on another origin", PANEL_URL, HOST + "/app/other", "https://evil.example/", ""],
    ["other panel, bad referrer", PANEL_URL, HOST + "/app/other", "not a url", ""],
    ["other panel, no referrer", PANEL_URL, HOST + "/app/other", "", ""],
    ["other origin stays", PANEL_URL, "https://moxel.ir/", "", ""],
    ["other scheme stays", PANEL_URL, "http://app.moxel.ir/", "", ""],
    ["other port stays", PANEL_URL, "https://app.moxel.ir:8443/", "", ""],
    ["the sibling browser never bounces", HOST + "/app/browser?standalone=1", HOST + "/", "", ""],
    ["start without an app segment", HOST + "/app/", HOST + "/", "", ""],
    ["start outside /app/", HOST + "/tolvane", HOST + "/", "", ""],
    ["start that does not parse", "app.moxel.ir/app/tolvane", HOST + "/", "", ""],
    ["here that does not parse", PANEL_URL, "::", "", ""],
    ["opaque origins never match", "data:,/app/x", "data:,/", "", ""],
    ["answer is the normalised start", "HTTPS://APP.moxel.ir:443/app/tolvane?standalone=1", HOST + "/",
      "", HOST + "/app/tolvane?standalone=1"],
  ];
  for (const [name, start, here, referrer, expected] of cases) {
    await t.test(name, () => assert.equal(target(start, here, referrer), expected));
  }
  await t.test("bad arguments give the empty text", () => {
    assert.equal(target(), "");
    assert.equal(target(null, {}, 5), "");
  });
});

function landing(opts) {
  return makeWindow({ href: HOST + "/", parts: ["scope_guard"], ...opts });
}

test("the guard replaces a launcher address with the start address", () => {
  const page = landing({});
  assert.deepEqual(page.replaced, [PANEL_URL]);
  const rec = JSON.parse(page.win.sessionStorage.getItem("moxel.scope.bounce"));
  assert.deepEqual(rec, { n: 1, t: page.clock.now });
  assert.equal(page.win.__MX_SCOPE_GUARD__, true);
});

test("the guard acts only once per document, in the top frame, with a panel address", async (t) => {
  await t.test("second run", () => {
    const page = landing({});
    page.load("scope_guard");
    assert.equal(page.replaced.length, 1);
  });
  await t.test("sub-frame gets the function but no bounce", () => {
    const page = landing({ subframe: true });
    assert.deepEqual(page.replaced, []);
    assert.equal(typeof page.win.__mxScopeTarget, "function");
  });
  for (const panelUrl of ["", null]) {
    await t.test(`panel address ${JSON.stringify(panelUrl)}`, () => {
      assert.deepEqual(landing({ panelUrl }).replaced, []);
    });
  }
  await t.test("the referrer is read from the document", () => {
    const page = landing({ href: HOST + "/app/other", referrer: HOST + "/index.htm" });
    assert.deepEqual(page.replaced, [PANEL_URL]);
  });
});

test("bounce limit in session storage", async (t) => {
  const now = 1_700_000_000_000;
  const record = (n, t) => ({ "moxel.scope.bounce": JSON.stringify({ n, t }) });
  // [name, stored record, bounces?, stored n afterwards]
  const cases = [
    ["no record", {}, true, 1],
    ["second bounce", record(1, now - 1000), true, 2],
    ["third bounce", record(2, now - 14_999), true, 3],
    ["fourth bounce within 15 s is refused", record(3, now - 14_999), false, 3],
    ["after 15 s the count starts again", record(3, now - 15_000), true, 1],
    ["n is truncated", record(2.9, now), true, 3],
    ["n that is not a number counts as 0", { "moxel.scope.bounce": JSON.stringify({ n: "3", t: now }) }, true, 1],
    ["t that is not a number counts as 0", { "moxel.scope.bounce": JSON.stringify({ n: 3, t: String(now) }) }, true, 1],
  ];
  for (const [name, storageInit, bounces, storedN] of cases) {
    await t.test(name, () => {
      const page = landing({ now, storageInit });
      assert.deepEqual(page.replaced, bounces ? [PANEL_URL] : []);
      assert.equal(JSON.parse(page.win.sessionStorage.getItem("moxel.scope.bounce")).n, storedN);
    });
  }

  await t.test("a sequence of loads: three bounces, then the page stays until 15 s after the last bounce", () => {
    const storage = {};
    let at = now;
    const results = [];
    for (const step of [0, 1000, 1000, 1000, 13_999, 1]) {
      at += step;
      const page = landing({ now: at, storageInit: storage });
      results.push(page.replaced.length);
      Object.assign(storage, Object.fromEntries(page.win.sessionStorage.map));
    }
    assert.deepEqual(results, [1, 1, 1, 0, 0, 1]);
  });
});

test("bounce limit without session storage counts in the address", async (t) => {
  // [name, storage mode, here, expected replacement or null]
  const cases = [
    ["no mxb", "none", HOST + "/", PANEL_URL + "&mxb=1"],
    ["mxb=1", "none", HOST + "/?mxb=1", PANEL_URL + "&mxb=2"],
    ["mxb=2 stays", "none", HOST + "/?mxb=2", null],
    ["mxb=17 stays", "none", HOST + "/index.html?a=b&mxb=17", null],
    ["mxb without digits counts as 0", "none", HOST + "/?mxb=&mxb=5", PANEL_URL + "&mxb=1"],
    ["xmxb is not mxb", "none", HOST + "/?xmxb=5", PANEL_URL + "&mxb=1"],
    ["storage that throws", "throws", HOST + "/?mxb=1", PANEL_URL + "&mxb=2"],
    ["a record that is not JSON", { "moxel.scope.bounce": "{" }, HOST + "/", PANEL_URL + "&mxb=1"],
  ];
  for (const [name, storage, href, expected] of cases) {
    await t.test(name, () => {
      const opts = typeof storage === "string" ? { storage } : { storageInit: storage };
      const page = landing({ href, ...opts });
      assert.deepEqual(page.replaced, expected ? [expected] : []);
    });
  }
});

test("a failing replace does not escape", () => {
  const page = makeWindow({ href: HOST + "/", panelUrl: PANEL_URL });
  page.win.location.replace = () => { throw new Error("blocked"); };
  assert.doesNotThrow(() => page.load("scope_guard"));
});
