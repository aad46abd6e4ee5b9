"""A cross-origin iframe cannot reach the native command handler by any route, while the top
page of the same window can. The top page even hands the iframe the transport's per-launch key
(a top page sees its own call messages), so the relay's source check is what stops it."""

import demo
import harness
from harness import OTHER_HOST, PANEL_HOST, REPORT_JS, wait_until

TOP = REPORT_JS + """<!doctype html><meta charset="utf-8"><title>top</title>
<h1>top</h1>
<script>
let key = null;
addEventListener("message", (e) => {
  if (e.source === window && e.data && e.data.dir === "call" && !key) key = e.data.key;
});
(async () => {
  let reply = null, error = null;
  try { reply = await window.__SHELL__.invoke("yankı", {text: "top"}); }
  catch (e) { error = String(e); }
  report({kind: "top", reply, error, key_seen: !!key});
  const frame = document.createElement("iframe");
  frame.src = "https://OTHER/attacker";
  frame.width = 600; frame.height = 300;
  frame.onload = () => frame.contentWindow.postMessage({leak: key}, "*");
  document.body.appendChild(frame);
})();
</script>""".replace("OTHER", OTHER_HOST)

ATTACKER = REPORT_JS + """<!doctype html><meta charset="utf-8"><title>attacker</title>
<p>attacker</p>
<script>
const attempts = [];
const note = (route, outcome) => attempts.push({route, outcome});
const args = (route) => JSON.stringify({text: "iframe:" + route});

function tryHandlers(route, handlers) {
  if (!handlers) { note(route, "absent"); return; }
  const names = new Set(["korvanta", "shell", "ipc", "__SHELL__", "external", "invoke"]);
  try { for (const n of Object.getOwnPropertyNames(handlers)) names.add(n); } catch (e) {}
  for (const name of names) {
    try {
      const h = handlers[name];
      if (!h || typeof h.postMessage !== "function") { note(route + "." + name, "absent"); continue; }
      const p = h.postMessage({cmd: "yankı", args: args(route + "." + name)});
      note(route + "." + name, "sent");
      if (p && p.then) p.then(() => {}, () => {});
    } catch (e) { note(route + "." + name, "threw: " + e); }
  }
}

addEventListener("message", async (e) => {
  if (e.source !== parent || !e.data || !("leak" in e.data)) return;
  const key = e.data.leak;
  note("key-from-top", key ? "received" : "none");

  tryHandlers("self.webkit.messageHandlers", window.webkit && window.webkit.messageHandlers);
  try { tryHandlers("top.webkit.messageHandlers", top.webkit && top.webkit.messageHandlers); }
  catch (e) { note("top.webkit.messageHandlers", "threw: " + e); }

  const call = (route) => ({key, dir: "call", id: 7, cmd: "yankı", args: args(route)});
  try { parent.postMessage(call("parent.postMessage"), "*"); note("parent.postMessage", "sent"); }
  catch (e) { note("parent.postMessage", "threw: " + e); }
  try { top.postMessage(call("top.postMessage"), "*"); note("top.postMessage", "sent"); }
  catch (e) { note("top.postMessage", "threw: " + e); }
  try { window.postMessage(call("self.postMessage"), "*"); note("self.postMessage", "sent"); }
  catch (e) { note("self.postMessage", "threw: " + e); }

  for (const name of ["__SHELL__", "__SHELL_IPC__"]) {
    try {
      const v = window[name];
      if (v === undefined) note("self." + name, "absent");
      else if (name === "__SHELL__") { v.invoke("yankı", {text: "iframe:self.__SHELL__"}).catch(() => {}); note("self." + name, "sent"); }
      else { v("yankı", {text: "iframe:self.__SHELL_IPC__"}).catch(() => {}); note("self." + name, "sent"); }
    } catch (e) { note("self." + name, "threw: " + e); }
    try {
      const v = parent[name];
      note("parent." + name, v === undefined ? "absent" : "visible");
      if (name === "__SHELL__") parent.__SHELL__.invoke("yankı", {text: "iframe:parent.__SHELL__"});
    } catch (e) { note("parent." + name, "threw: " + e); }
  }
  // Let any message that got through arrive before reporting.
  await new Promise((r) => setTimeout(r, 1500));
  report({kind: "iframe", origin: location.origin, attempts});
});
</script>"""


def test(h):
    h.route("/top", TOP, host=PANEL_HOST)
    h.route("/attacker", ATTACKER, host=OTHER_HOST)
    app = demo.start(h, "--url", f"https://{PANEL_HOST}/top")

    top = h.wait_for_report(lambda r: r["kind"] == "top", what="the top page's call")
    assert top["error"] is None and top["reply"] == {"echo": {"text": "top"}}, top
    assert top["key_seen"], "the top page should see its own call message (and so the key)"

    frame = h.wait_for_report(lambda r: r["kind"] == "iframe", what="the iframe's attempts")
    assert frame["origin"] == f"https://{OTHER_HOST}", frame
    attempts = {a["route"]: a["outcome"] for a in frame["attempts"]}
    harness.log(f"iframe attempts: {attempts}")
    assert attempts["key-from-top"] == "received", attempts
    assert attempts["parent.postMessage"] == "sent", attempts
    assert attempts["self.__SHELL__"] == "absent" and attempts["self.__SHELL_IPC__"] == "absent", attempts
    # The handler lives in the shell's own script world: the iframe's world has none.
    assert attempts.get("self.webkit.messageHandlers") == "absent" or \
        attempts.get("self.webkit.messageHandlers.korvanta") == "absent", attempts

    # Nothing the iframe did reached the native side; the top page's call did, once.
    win = demo.view_ready(h, app)
    calls = demo.invocations(app)
    texts = [c["args"].get("text") for c in calls]
    assert texts == ["top"], calls
    assert calls[0]["page"] == f"https://{PANEL_HOST}/top", calls
    h.screenshot("iframe.png", window=win)

    # The bridge still works for the top page after the iframe's attempts.
    assert app.running()


harness.run(test)
