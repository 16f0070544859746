// A stand-in for the host's command and callback functions, installed on
// globalThis the way the app's injected script installs them.

export function installHost({ invoke, callbacks = true, primary = true } = {}) {
  const registered = new Map();
  const removed = [];
  let nextId = 1;
  const internals = { invoke };
  if (callbacks) {
    internals.addCallback = (callback) => {
      const id = nextId++;
      registered.set(id, callback);
      return id;
    };
    internals.removeCallback = (id) => {
      removed.push(id);
      registered.delete(id);
    };
  }
  globalThis.__HOST_INTERNALS__ = internals;
  if (primary) globalThis.__HOST__ = { core: { invoke } };
  else delete globalThis.__HOST__;
  return {
    registered,
    removed,
    frame(id, value) {
      registered.get(id)?.(value);
    },
  };
}

export function removeHost() {
  delete globalThis.__HOST__;
  delete globalThis.__HOST_INTERNALS__;
}
