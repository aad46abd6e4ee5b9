// The relay, in the shell's own script world of the top frame only: the one place where the
// native message handler exists. It forwards calls that the top window posted to itself with
// this launch's key, and posts the native reply back.
(() => {
  "use strict";
  const key = "@KEY@";
  const handler = window.webkit.messageHandlers["@HANDLER@"];
  const self = window;
  // Each document gets its own relay, but `window` follows the frame: after a navigation it
  // names the next document, which must never see this one's replies (nor the key in them).
  // WebKit still settles this document's calls after it has left, even those the native side
  // dropped.
  const home = document;

  const stillHome = () => {
    try {
      return self.document === home;
    } catch (error) {
      return false;  // a document of another origin took the frame
    }
  };

  const answer = (id, ok, value) => {
    if (!stillHome()) return;
    const reply = ok ? { key, dir: "reply", id, ok: true, value } : { key, dir: "reply", id, ok: false, error: value };
    // "/": delivered only to a document of the caller's own origin (an opaque or local-scheme
    // origin included), whatever the frame shows by then.
    self.postMessage(reply, "/");
  };

  window.addEventListener(
    "message",
    (event) => {
      // A subframe's parent.postMessage arrives with the subframe's window as its source.
      if (!event.isTrusted || event.source !== self) return;
      const data = event.data;
      if (data === null || typeof data !== "object" || data.key !== key || data.dir !== "call")
        return;
      if (typeof data.cmd !== "string" || typeof data.args !== "string") return;
      const id = data.id;
      handler.postMessage({ cmd: data.cmd, args: data.args }).then(
        (value) => answer(id, true, value),
        (error) => answer(id, false, error instanceof Error ? error.message : String(error)),
      );
    },
    true,
  );
})();
