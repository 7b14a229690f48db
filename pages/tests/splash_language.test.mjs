// Runs the splash page's own inline script against a small fake document and
// checks what it makes of the UI language.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const html = readFileSync(process.env.SPLASH_HTML, "utf8");

function one(re, what) {
  const m = html.match(re);
  assert.ok(m, `splash page has no ${what}`);
  return m[1];
}

const script = one(/<script>([\s\S]*?)<\/script>/, "inline script");
const authored = {
  lang: one(/<html lang="([^"]*)"/, "html lang"),
  dir: one(/<html [^>]*dir="([^"]*)"/, "html dir"),
  title: one(/<title>([^<]*)<\/title>/, "title"),
  n: one(/<h1 id="n">([^<]*)<\/h1>/, "heading"),
  e: one(/<div id="e">([^<]*)<\/div>/, "small line"),
};

// Runs the script with the given page global and web-view language; answers
// what the page then shows.
function run(mxLang, navigatorLanguage) {
  const root = { lang: authored.lang, dir: authored.dir };
  const nodes = { n: { textContent: authored.n }, e: { textContent: authored.e } };
  const document = {
    documentElement: root,
    title: authored.title,
    getElementById: (id) => nodes[id] ?? null,
  };
  const window = {};
  if (mxLang !== undefined) window.__MX_LANG = mxLang;
  vm.runInNewContext(script, { window, document, navigator: { language: navigatorLanguage } });
  return { lang: root.lang, dir: root.dir, title: document.title, n: nodes.n.textContent, e: nodes.e.textContent };
}

test("the page is authored in Persian, right to left", () => {
  assert.deepEqual(authored, {
    lang: "fa", dir: "rtl", title: "تولوان", n: "تولوان", e: "زیستبوم موکسل",
  });
});

const latin = (lang, dir) => ({ lang, dir, title: "Tolvane", n: "Tolvane", e: "Moxel" });

const cases = [
  // [name, __MX_LANG, navigator.language, expected]
  ["en", "en", "fa-IR", latin("en", "ltr")],
  ["ar", "ar", "en-US", latin("ar", "rtl")],
  ["ar with a region", "ar-EG", undefined, latin("ar", "rtl")],
  ["fa", "fa", "en-US", authored],
  ["fa-IR", "fa-IR", "en-US", authored],
  ["upper case", "EN-GB", undefined, latin("en", "ltr")],
  ["empty falls through to the web view's language", "", "de-DE", latin("de", "ltr")],
  ["absent falls through to the web view's language", undefined, "de-DE", latin("de", "ltr")],
  ["neither gives Persian", "", undefined, authored],
  ["empty web-view language gives Persian", "", "", authored],
];

for (const [name, mxLang, navLang, expected] of cases) {
  test(`language: ${name}`, () => {
    assert.deepEqual(run(mxLang, navLang), expected);
  });
}
