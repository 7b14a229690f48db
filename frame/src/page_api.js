// The page API bundle: injected into the top frame of every page, in the
// page's own script world, before any other script of the page. It defines
// window.__FRAME_INTERNALS__ and, when the global API is on, window.__FRAME__.
//
// A call travels as texts only, in the detail of a "frame:ipc" event on the
// document, which the backend's relay forwards; the answer comes back as a
// "frame:ipc-reply" event. Each promise settles once: it resolves with the
// answer's value or rejects with the error text.
//
// The detail is the call's id, a line feed, the command name as a JSON
// string, a line feed and the arguments' JSON text: the arguments are encoded
// once and then travel as they are, never escaped again, however long. (The
// relay also takes the older form {"id": number, "message": JSON text}.)
(function (globalApi) {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__FRAME_INTERNALS__")) return;

  // Taken before any page script runs, so that a page that replaces them
  // cannot break its own channel by accident.
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Event_ = CustomEvent;
  const Promise_ = Promise;
  const Map_ = Map;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const keysOf = Object.keys;
  const protoOf = Object.getPrototypeOf;
  const ownDescriptor = Object.getOwnPropertyDescriptor;
  const hasOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
  const ObjectProto = Object.prototype;
  const report = console.error.bind(console);

  let nextId = 1;
  const pending = new Map_();  // call id -> {resolve, reject}
  const unsent = [];  // calls made before the relay was listening

  function invalidArgs(cmd, reason) {
    return "invalid args `args` for command `" + String(cmd) + "`: " + reason;
  }

  // JSON would drop these silently (or, sent as live values, never answer).
  function refuseUnsendable(key, value) {
    const t = typeof value;
    if (t === "function" || t === "symbol") {
      throw new TypeError("a " + t + " cannot be sent" + (key ? " (at `" + key + "`)" : ""));
    }
    return value;
  }

  // Whether the arguments are a plain object of data properties that hold
  // strings, numbers, booleans or null, with no toJSON on their way (JSON
  // calls toJSON on objects only): JSON then gives the same text without the
  // check above, on the engine's fast path, which matters for a chunk of
  // several megabytes. Reads no getter.
  function plainArgs(args) {
    if (args === null || typeof args !== "object" || protoOf(args) !== ObjectProto) return false;
    if (hasOwn(ObjectProto, "toJSON")) return false;
    const keys = keysOf(args);
    for (let i = 0; i < keys.length; i++) {
      const d = ownDescriptor(args, keys[i]);
      if (d === undefined || !hasOwn(d, "value")) return false;
      const v = d.value, t = typeof v;
      if (v !== null && t !== "string" && t !== "number" && t !== "boolean") return false;
    }
    return true;
  }

  function send(detail) {
    const event = new Event_("frame:ipc", { detail: detail, cancelable: true });
    // The relay cancels the event when it has taken the call.
    if (dispatch.call(doc, event)) {
      unsent.push(detail);
    }
  }

  listen.call(doc, "frame:ipc-ready", function () {
    const waiting = unsent.splice(0, unsent.length);
    for (let i = 0; i < waiting.length; i++) send(waiting[i]);
  });

  listen.call(doc, "frame:ipc-reply", function (event) {
    if (typeof event.detail !== "string") return;
    let reply;
    try {
      reply = parse(event.detail);
    } catch (e) {
      return;
    }
    if (reply === null || typeof reply !== "object") return;
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok !== true) {
      call.reject(typeof reply.value === "string" ? reply.value : "the call failed");
      return;
    }
    let value;
    try {
      value = parse(reply.value);
    } catch (e) {
      call.reject("the answer is not valid JSON");
      return;
    }
    call.resolve(value);
  });

  function invoke(cmd, args) {
    return new Promise_(function (resolve, reject) {
      let argsText;
      try {
        argsText = args === undefined ? "{}"
          : plainArgs(args) ? stringify(args) : stringify(args, refuseUnsendable);
      } catch (e) {
        reject(invalidArgs(cmd, e && e.message ? e.message : String(e)));
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      if (typeof cmd === "string") {
        send(id + "\n" + stringify(cmd) + "\n" + argsText);
      } else {
        // The native side answers such a call with its error text.
        send(stringify({ id: id, message: stringify({ cmd: cmd, args: argsText }) }));
      }
    });
  }

  // ---- events ----
  let nextHandler = 1;
  const handlers = new Map_();  // handler id -> {event, fn, eventId}

  function dispatchEvent(name, payloadText) {
    let payload;
    try {
      payload = payloadText === undefined ? null : parse(payloadText);
    } catch (e) {
      payload = null;
    }
    handlers.forEach(function (h) {
      if (h.event !== name) return;
      try {
        h.fn({ event: name, id: h.eventId, payload: payload });
      } catch (e) {
        report(e);
      }
    });
  }

  function unlisten(event, eventId) {
    handlers.forEach(function (h, key) {
      if (h.event === event && h.eventId === eventId) handlers.delete(key);
    });
    return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
  }

  function listenTo(event, fn) {
    if (typeof fn !== "function") {
      return Promise_.reject("event.listen: the handler must be a function");
    }
    const handler = nextHandler++;
    const entry = { event: event, fn: fn, eventId: undefined };
    handlers.set(handler, entry);
    return invoke("plugin:event|listen", { event: event, handler: handler }).then(
      function (eventId) {
        entry.eventId = eventId;
        return function () {
          return unlisten(event, eventId);
        };
      },
      function (error) {
        handlers.delete(handler);
        throw error;
      });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload });
  }

  define(window, "__FRAME_INTERNALS__", {
    value: freeze({ invoke: invoke, dispatch: dispatchEvent }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  if (globalApi) {
    define(window, "__FRAME__", {
      value: freeze({
        core: freeze({ invoke: invoke }),
        event: freeze({ listen: listenTo, unlisten: unlisten, emit: emit }),
        app: freeze({
          getName: function () {
            return invoke("plugin:app|name");
          },
          getVersion: function () {
            return invoke("plugin:app|version");
          },
        }),
      }),
      writable: false,
      configurable: false,
      enumerable: false,
    });
  }
})
