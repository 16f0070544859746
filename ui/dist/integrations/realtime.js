// The page's end of the native side's pushed messages: a channel that hands
// every message to its reader exactly once and in sending order, whatever
// order the frames arrive in, and one queue that keeps the realtime commands
// in the order the page issued them.

/** Frames held ahead of the next expected index; a frame further ahead is dropped. */
export const pendingLimit = 256;

/**
 * @typedef {object} ChannelHandle
 * @property {string} argument the value to send as a command's channel argument
 * @property {() => void} close
 */

/** The tail of the realtime command queue; never rejects. @type {Promise<unknown>} */
let commandQueue = Promise.resolve();

/**
 * Runs `step` after every step queued before it, whether those succeeded or
 * failed, and answers the step's own promise.
 * @template T
 * @param {() => T | Promise<T>} step
 * @returns {Promise<T>}
 */
export function serialized(step) {
  const run = commandQueue.then(() => step());
  commandQueue = run.catch(() => undefined);
  return run;
}

/**
 * Registers a frame handler with the host and answers its handle, or null
 * when the host offers no callback registration.
 * @param {(message: unknown) => void} read
 * @returns {ChannelHandle | null}
 */
export function channel(read) {
  /** @type {any} */
  const scope = globalThis;
  const host = scope.__HOST_INTERNALS__;
  if (typeof host?.addCallback !== "function") return null;

  /** @type {Map<number, unknown>} */
  const held = new Map();
  let next = 0;
  let last = -1;
  let closed = false;
  /** @type {unknown} */
  let id;

  const close = () => {
    if (closed) return;
    closed = true;
    held.clear();
    if (typeof host.removeCallback === "function") host.removeCallback(id);
  };

  /** @param {unknown} frame */
  const receive = (frame) => {
    if (closed || typeof frame !== "object" || frame === null) return;
    const { index, end, message } = /** @type {{index?: unknown, end?: unknown, message?: unknown}} */ (frame);
    if (typeof index !== "number" || !Number.isSafeInteger(index)) return;
    if (index < next || index >= next + pendingLimit) return;
    if (end === true) {
      last = index;
    } else {
      held.set(index, message);
    }
    while (!closed && held.has(next)) {
      const ready = held.get(next);
      held.delete(next);
      next += 1;
      try {
        read(ready);
      } catch (error) {
        // A failing reader must not stop the delivery of the messages after it.
        console.error(error);
      }
    }
    if (last === next) close();
  };

  id = host.addCallback(receive);
  return { close, argument: `__CHANNEL__:${id}` };
}
