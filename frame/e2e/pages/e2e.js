// Shared by the end-to-end test pages: reporting to the driver's server and
// settling calls into plain records.
"use strict";
const E2E = window.__E2E || {};
const inv = (cmd, args) => window.__FRAME_INTERNALS__.invoke(cmd, args);

function report(name, data) {
  return fetch(E2E.report + "/report/" + name, { method: "POST", body: JSON.stringify(data) });
}

// Waits until the driver opens the gate of that name.
function gate(name) {
  return fetch(E2E.report + "/gate/" + name).then((r) => r.text());
}

async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (e) {
    return { ok: false, error: typeof e === "string" ? e : "not a text: " + String(e) };
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(check, ms) {
  const end = Date.now() + ms;
  while (!check() && Date.now() < end) await sleep(20);
  return check();
}

// A hand-made call on the bundle's transport: the answer record of the relay.
function rawCall(id, message) {
  return new Promise((resolve) => {
    const onReply = (e) => {
      let r;
      try {
        r = JSON.parse(e.detail);
      } catch (err) {
        return;
      }
      if (r.id !== id) return;
      document.removeEventListener("frame:ipc-reply", onReply);
      resolve(r);
    };
    document.addEventListener("frame:ipc-reply", onReply);
    document.dispatchEvent(new CustomEvent("frame:ipc", {
      detail: JSON.stringify({ id: id, message: message }), cancelable: true }));
  });
}
