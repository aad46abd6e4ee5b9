"""A page's calls are checked against the document that makes them. A page of an origin with
no grant for the echo command has its window navigated to the trusted panel (by the page
itself, or by a native command: then WebKit reports the panel's address for the view at
once) and goes on calling while the panel is slow to answer. Those calls still come from the
old document and must be refused. Once the panel has committed, its calls pass."""

import time

import demo
import harness
from harness import OTHER_HOST, PANEL_HOST, REPORT_JS

OTHER = REPORT_JS + """<!doctype html><meta charset="utf-8"><title>other</title>
<script>
const results = [];
const started = Date.now();
addEventListener("load", () => {
  // The panel takes seconds to answer: this document stays while the navigation is pending.
  if (location.search === "?native") window.__SHELL__.invoke("git", {url: "https://PANEL/slow"});
  else location.href = "https://PANEL/slow";
  const timer = setInterval(async () => {
    if (Date.now() - started > 2500) { clearInterval(timer); return; }
    try { await window.__SHELL__.invoke("yankı", {text: "from-other"}); results.push("allowed"); }
    catch (e) { results.push("refused"); }
    if (results.length % 5 === 0)
      report({kind: "other", how: location.search.slice(1), results: results.slice()});
  }, 40);
});
</script>""".replace("PANEL", PANEL_HOST)

PANEL = REPORT_JS + """<!doctype html><meta charset="utf-8"><title>panel</title>
<script>
window.__SHELL__.invoke("yankı", {text: "from-panel"}).then(
  (reply) => report({kind: "panel", reply}), (e) => report({kind: "panel", error: String(e)}));
</script>"""


def slow_panel(_req):
    time.sleep(3.0)
    return PANEL


def run(h, how):
    before = len([r for r in h.reports() if r["kind"] == "panel"])
    app = demo.start(h, "--url", f"https://{OTHER_HOST}/start?{how}")
    panel = h.wait_for_report(lambda r: r["kind"] == "panel" and
                              len([x for x in h.reports() if x["kind"] == "panel"]) > before,
                              what="the panel's own call")
    panel = [r for r in h.reports() if r["kind"] == "panel"][-1]
    assert panel.get("reply") == {"echo": {"text": "from-panel"}}, panel
    other = [r for r in h.reports() if r["kind"] == "other" and r["how"] == how]
    assert other, "the old document made no calls while the navigation was pending"
    results = other[-1]["results"]
    harness.log(f"{how}: calls from the old document: {len(results)}, {set(results)}")
    assert set(results) == {"refused"}, results

    texts = [c["args"]["text"] for c in demo.invocations(app)]
    assert texts == ["from-panel"], demo.invocations(app)
    app.stop()


def test(h):
    h.route("/start", OTHER, host=OTHER_HOST)
    h.route("/slow", handler=slow_panel, host=PANEL_HOST)
    run(h, "page")
    run(h, "native")


harness.run(test)
