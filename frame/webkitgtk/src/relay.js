// The privileged half of the page channel. It runs in the top frame only, in
// a script world of its own: the message handler exists in this world alone,
// so no page script, and no frame of another origin, can post to it. It
// forwards the calls the page API bundle dispatches on the top document and
// dispatches the answers back; every detail is a text, since objects do not
// cross between script worlds.
(function () {
  "use strict";
  const handler = window.webkit.messageHandlers.frame;
  const doc = document;

  let relaxedSaid = false;

  // From this length on a message travels apart from the fields (below).
  const LONG_MESSAGE = 65536;

  // The name of the command in a message, for the refusal's text: the JSON
  // string before the first line feed, or the older form's "cmd" member.
  function commandOf(message) {
    const end = message.indexOf("\n");
    if (end > 0) {
      try {
        const name = JSON.parse(message.slice(0, end));
        if (typeof name === "string") return name;
      } catch (e) { /* the older form */ }
    }
    try {
      const parsed = JSON.parse(message);
      if (parsed !== null && typeof parsed === "object" && typeof parsed.cmd === "string") {
        return parsed.cmd;
      }
    } catch (e) { /* no name */ }
    return "";
  }

  function answer(id, ok, value) {
    const detail = JSON.stringify({ id: id, ok: ok, value: value });
    doc.dispatchEvent(new CustomEvent("frame:ipc-reply", { detail: detail }));
  }

  // The call of a detail, or null for a detail that is none. The bundle's
  // form: the id in decimal digits, a line feed and the message (the command
  // name as a JSON string, a line feed, the arguments' JSON text), taken as
  // it is, never parsed here: only the id is read. The older form: a JSON
  // object {"id": number, "message": JSON text}.
  function readCall(detail) {
    const end = detail.indexOf("\n");
    if (end > 0 && end <= 16 && /^[0-9]+$/.test(detail.slice(0, end))) {
      return { id: Number(detail.slice(0, end)), message: detail.slice(end + 1), text: detail, at: end + 1 };
    }
    let call;
    try {
      call = JSON.parse(detail);
    } catch (e) {
      return null;
    }
    if (call === null || typeof call !== "object" || typeof call.id !== "number") return null;
    return call;
  }

  doc.addEventListener("frame:ipc", function (event) {
    if (typeof event.detail !== "string") return;
    const call = readCall(event.detail);
    if (call === null) return;
    const id = call.id;
    // Tells the bundle that the call is on its way.
    event.preventDefault();
    if (typeof call.message !== "string") {
      answer(id, false, "invalid command message: the message must be a JSON text");
      return;
    }
    // A document that relaxed document.domain shares its globals with every
    // frame of the wider domain that did the same: a call may come from any
    // of them, and none of them can be told apart here. Nothing is sent.
    // (An opaque origin has no domain at all; the native side refuses it.)
    const origin = self.origin;
    if (origin !== "null" && doc.domain !== location.hostname) {
      if (!relaxedSaid) {
        relaxedSaid = true;
        console.error("frame: calls are refused: this document set document.domain (" + doc.domain +
                      "), so any frame of that domain could be the caller");
      }
      answer(id, false, "Command " + commandOf(call.message) + " not allowed by ACL");
      return;
    }
    // The address and the origin of the document that sends the call, not of
    // the page the web view may be navigating to: the access check follows
    // the sender. Both are read here, in the relay's world, where no page
    // script can redefine them. The origin is the document's own (not
    // location.origin, which is only its address's): it tells what the
    // address does not, e.g. that the server sandboxed the document.
    // One text, fields split at line feeds (neither an address nor an origin
    // holds one), the message last: a text crosses to the native side faster
    // than an array. A long message of the bundle's form goes as two texts
    // instead, the fields with the offset of the message in the second, and
    // the bundle's detail itself, as it is: joined to the fields, it would
    // be copied once more on its way, which for a chunk of megabytes costs
    // more than the array.
    const fields = location.href + "\n" + origin + "\n";
    const sent = call.text !== undefined && call.message.length >= LONG_MESSAGE
      ? [fields + call.at, call.text]
      : fields + call.message;
    handler.postMessage(sent).then(
      function (value) {
        if (value === undefined) {
          answer(id, false, "the call was dropped");
        } else {
          answer(id, true, JSON.stringify(value));
        }
      },
      function (error) {
        answer(id, false, error && typeof error.message === "string" ? error.message : String(error));
      });
  });

  doc.dispatchEvent(new CustomEvent("frame:ipc-ready"));
})();
