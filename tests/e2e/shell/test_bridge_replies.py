"""A reply belongs to the document that made the call. A page calls a slow command and leaves
50 ms later; the document the window shows next (of another origin, another site, or the same
origin) receives nothing from the bridge, not even through the transport's own listener, which
a hostile page can watch. A page that stays gets its reply, on the panel as on the embedded
start page (whose local-scheme origin the reply is addressed to)."""

import json

import demo
import harness
from harness import OTHER_HOST, PANEL_HOST, REPORT_JS, wait_until

CALLER = REPORT_JS + """<!doctype html><meta charset="utf-8"><title>caller</title>
<script>
const to = new URLSearchParams(location.search).get("to");
window.__SHELL__.invoke("yavaş", {text: to ? "panel-leaves" : "panel-stays", ms: to ? 5000 : 800})
  .then((reply) => report({kind: "caller", reply}), (e) => report({kind: "caller", error: String(e)}));
if (to) setTimeout(() => { location.href = to; }, 50);
</script>"""

# Looks for anything posted to it, as a hostile page would: an ordinary listener, and the
# transport's listener (which swallows replies that carry the key) through its
# stopImmediatePropagation.
NEXT = REPORT_JS + """<!doctype html><meta charset="utf-8"><title>next</title>
<script>
const seen = [];
const note = (how, data) => seen.push({how, data: JSON.stringify(data)});
const stop = Event.prototype.stopImmediatePropagation;
Event.prototype.stopImmediatePropagation = function () {
  if (this.type === "message") note("transport", this.data);
  return stop.call(this);
};
addEventListener("message", (e) => note("listener", e.data), true);
let n = 0;
setInterval(() => report({kind: "next", n: n++, href: location.href, seen}), 150);
</script>"""

PANEL = f"https://{PANEL_HOST}"

# name, how the demo starts (a page of its own or a URL), the next document's address
LEAVING = [
    ("another origin", ("--url", f"{PANEL}/caller?to={PANEL}:8443/next?another-origin"),
     f"{PANEL}:8443/next?another-origin"),
    ("another host of the site", ("--url", f"{PANEL}/caller?to=https://{OTHER_HOST}/next?host"),
     f"https://{OTHER_HOST}/next?host"),
    ("another site", ("--url", f"{PANEL}/caller?to=https://localhost/next?another-site"),
     "https://localhost/next?another-site"),
    ("same origin", ("--url", f"{PANEL}/caller?to={PANEL}/next?same-origin"),
     f"{PANEL}/next?same-origin"),
    ("start page to the panel", ("--page", "slow-leave.html"), f"{PANEL}/next"),
]


def next_reports(h, href):
    return [r for r in h.reports() if r.get("kind") == "next" and r["href"] == href]


def leaving(h, name, args, href):
    harness.log(f"{name}: the caller leaves for {href}")
    app = demo.start(h, *args)
    called = demo.wait_for_line(app, "SLOW_CALLED")[0]
    wait_until(lambda: next_reports(h, href), what=f"{name}: the next document")
    # Otherwise the caller was still there when the reply came, and nothing is shown.
    assert not demo.lines(app, "SLOW_REPLIED"), f"{name}: the next document came too late"
    demo.wait_for_line(app, "SLOW_REPLIED", called)
    # Anything the reply caused was posted at once: a few more reports cover it.
    last = max(r["n"] for r in next_reports(h, href))
    wait_until(lambda: max(r["n"] for r in next_reports(h, href)) >= last + 3,
               what=f"{name}: reports after the reply")
    seen = [r["seen"] for r in next_reports(h, href) if r["seen"]]
    app.stop()
    return f"{name}: the next document received {seen[-1]}" if seen else None


def staying(h):
    harness.log("the panel stays: its slow call is answered")
    app = demo.start(h, "--url", f"{PANEL}/caller")
    caller = h.wait_for_report(lambda r: r.get("kind") == "caller", what="the panel's reply")
    assert caller == {"kind": "caller", "reply": {"echo": "panel-stays"}}, caller
    app.stop()

    harness.log("the start page stays: its slow call is answered")
    app = demo.start(h, "--page", "slow-stay.html")
    line = demo.wait_for_line(app, "REPORT", what="the start page's reply")[0]
    report = json.loads(line)
    assert report.get("reply") == {"echo": "local-stays"}, report
    app.stop()


def test(h):
    # Kept out of the back/forward cache, where WebKit would hold the reply until the page is
    # shown again: a page that is not cached is the one whose relay answers after it left.
    h.route("/caller", CALLER, host=PANEL_HOST, headers={"Cache-Control": "no-store"})
    h.route("/next", NEXT, host=PANEL_HOST)
    h.route("/next", NEXT, host=OTHER_HOST)
    h.route("/next", NEXT, host="localhost")
    staying(h)
    failures = [leaving(h, name, args, href) for name, args, href in LEAVING]
    assert not any(failures), [f for f in failures if f]


harness.run(test)
