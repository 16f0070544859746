/*
 * Holds the script that the shell injects into each page to carry command calls and callback
 * frames. invoke turns the arguments into JSON text and posts [command, text] to the native
 * handler. It then reads the tagged answer string, from the reply's value or from a rejection
 * message behind the late mark. Native code delivers frames by calling the frames function with
 * [id, frame, ...] pairs; each pair goes to the callback registered under that id.
 */
#include "shell/gtk/host_script.hpp"

namespace tamzo::shell::gtk {

// The page-visible objects are frozen and defined non-writable and non-configurable, so page code
// cannot replace them. Callback ids start at 1 and are never reused. A frame for an id that was
// removed is dropped without error, and a trailing odd element in the frame list is ignored.
// Arguments that stringify to undefined, such as a bare function, are sent as "null".
const char* const host_script = R"JS((function () {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.tamzo;
  if (!port) return;
  // Bound now, so that page code changing the handler object later cannot
  // redirect the calls.
  const post = port.postMessage.bind(port);
  const callbacks = new Map();
  let nextCallbackId = 1;

  const describe = (error) => String(error && error.message !== undefined ? error.message : error);

  function read(reply) {
    if (typeof reply !== "string" || reply.length === 0) throw "malformed answer from the host";
    const body = reply.slice(1);
    if (reply[0] === "v") return JSON.parse(body);
    if (reply[0] === "f") throw JSON.parse(body);
    throw body;
  }

  function invoke(command, args) {
    let argsText;
    try {
      // JSON text keeps the key order the page wrote.
      argsText = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(describe(error));
    }
    if (argsText === undefined) argsText = "null";
    let sent;
    try {
      sent = post([String(command), argsText]);
    } catch (error) {
      return Promise.reject(describe(error));
    }
    return Promise.resolve(sent).then(read, (error) => {
      // An answer given after the native handler returned comes as the
      // reply's error message, behind the mark U+0001.
      const text = error && error.message;
      if (typeof text === "string" && text.charCodeAt(0) === 1) return read(text.slice(1));
      throw describe(error);
    });
  }

  function addCallback(callback) {
    if (typeof callback !== "function") throw new TypeError("callback must be a function");
    const id = nextCallbackId++;
    callbacks.set(id, callback);
    return id;
  }

  function removeCallback(id) {
    callbacks.delete(id);
  }

  // Several frames may arrive in one script: a callback that throws must not
  // keep the frames after it from their callbacks. Its error is thrown again
  // on its own, so that it still shows as uncaught.
  function frame(id, message) {
    const callback = callbacks.get(id);
    if (!callback) return;
    try {
      callback(message);
    } catch (error) {
      queueMicrotask(() => {
        throw error;
      });
    }
  }

  // [id, frame, id, frame, ...], in delivery order.
  function frames(list) {
    if (!Array.isArray(list)) return;
    for (let i = 0; i + 1 < list.length; i += 2) frame(list[i], list[i + 1]);
  }

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, "__HOST_INTERNALS__",
    fixed(Object.freeze({ invoke, addCallback, removeCallback })));
  Object.defineProperty(window, "__HOST__",
    fixed(Object.freeze({ core: Object.freeze({ invoke }) })));
  Object.defineProperty(window, "__TAMZO_HOST_FRAMES__", fixed(frames));
})();
)JS";

}  // namespace tamzo::shell::gtk
