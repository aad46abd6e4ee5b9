// The page's transport to the native side, in the top frame's main world. It never sees the
// native handler: it talks to the relay in the shell's own script world through window
// messages that carry this launch's key, and only messages the window sent itself count.
(() => {
  "use strict";
  const key = "@KEY@";
  const self = window;
  const post = window.postMessage.bind(window);
  const stringify = JSON.stringify;
  const pending = new Map();
  let next = 1;

  window.addEventListener(
    "message",
    (event) => {
      if (event.source !== self) return;
      const data = event.data;
      if (data === null || typeof data !== "object" || data.key !== key || data.dir !== "reply")
        return;
      event.stopImmediatePropagation();
      const call = pending.get(data.id);
      if (call === undefined) return;
      pending.delete(data.id);
      if (data.ok) call.resolve(data.value);
      else call.reject(data.error);
    },
    true,
  );

  const ipc = (command, args) =>
    new Promise((resolve, reject) => {
      let payload;
      try {
        payload = stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(String(error));
        return;
      }
      const id = next++;
      pending.set(id, { resolve, reject });
      post({ key, dir: "call", id, cmd: String(command), args: payload }, "*");
    });

  Object.defineProperty(window, "__SHELL_IPC__", {
    value: Object.freeze(ipc),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
