"""Page commands called from a panel page in the real program: notification, badge, idle
time, new window and the default handler."""

import harness
from harness import PANEL_HOST, SITE_URL, wait_until
from panel import LOADED, dumps, page, wait_loaded

PANEL = f"https://{PANEL_HOST}"

SCRIPT = LOADED + """
const out = {};
out.bildir = await call("bildir", {baslik: "Yeni görev", metin: "Görev atandı: Ajans raporu"});
out.rozet7 = await call("rozet", {sayi: 7});
out.rozet0 = await call("rozet", {sayi: 0});
out.rozetBad = await call("rozet", {sayi: -1});
out.magaza = await call("magaza", {});
out.hedef = await call("hedef", {});
out.tarayiciJs = await call("tarayici", {url: "javascript:alert(1)"});
out.tarayiciFile = await call("tarayici", {url: "file:///etc/passwd"});
out.tarayici = await call("tarayici", {url: "%(site)s/yardim?konu=1"});
out.pencereBad = await call("pencere", {url: "http://%(host)s/gorevler"});
out.pencere = await call("pencere", {url: "%(panel)s/gorevler?yeni=1"});
report({kind: "commands", out: out});
// Idle time, twice a second, for as long as the page lives.
for (let n = 0; ; n++) {
  const r = await call("bosta", {});
  report({kind: "bosta", n: n, value: r.value, ok: r.ok});
  await new Promise((done) => setTimeout(done, 500));
}
""" % {"site": SITE_URL, "host": PANEL_HOST, "panel": PANEL}


def bosta(h):
    return [r for r in h.reports() if r.get("kind") == "bosta"]


def test(h):
    h.route("/panel", page(SCRIPT), host=PANEL_HOST)
    h.route("/gorevler", page(LOADED, title="Görevler"), host=PANEL_HOST)
    app = h.start_app()
    main = app.window(timeout=60)
    wait_loaded(h, "/panel")
    report = h.wait_for_report(lambda r: r.get("kind") == "commands", timeout=60)
    out = report["out"]
    harness.log(f"replies: {dumps(out)}")
    for key in ("bildir", "rozet7", "rozet0", "tarayiciJs", "tarayiciFile", "tarayici", "pencere"):
        assert out[key] == {"ok": True, "value": None}, (key, out[key])
    assert out["magaza"] == {"ok": True, "value": False}, out["magaza"]
    assert out["hedef"] == {"ok": True, "value": None}, out["hedef"]
    assert not out["rozetBad"]["ok"] and "sayi" in out["rozetBad"]["error"], out["rozetBad"]
    assert out["pencereBad"] == {"ok": False, "error": "Yalnızca panel sayfaları açılabilir"}, \
        out["pencereBad"]

    harness.log("the notification server got the notification")
    note = wait_until(lambda: h.notifications(), what="a notification")[0]
    assert (note["app_name"], note["summary"], note["body"]) == \
        ("Korvanta", "Yeni görev", "Görev atandı: Ajans raporu"), note

    harness.log("the badge showed 7, then went away")
    updates = wait_until(lambda: len(h.badge_updates()) >= 2 and h.badge_updates(),
                         what="two badge updates")
    assert updates[0]["properties"]["count"] == 7, updates
    assert updates[0]["properties"]["count-visible"] is True, updates
    assert updates[1]["properties"]["count-visible"] is False, updates

    harness.log("pencere opened a second window on the page")
    wait_loaded(h, "/gorevler?yeni=1")
    wait_until(lambda: len(app.windows()) == 2, what="a second window")

    harness.log("tarayici handed only the https address to the default handler")
    wanted = f"{SITE_URL}/yardim?konu=1"
    wait_until(lambda: wanted in h.opened_urls(), what="the default handler to get the address")
    # The javascript: and file: calls came first; give a stray launch time to show up.
    try:
        wait_until(lambda: len(h.opened_urls()) > 1, timeout=3)
    except harness.WaitTimeout:
        pass
    assert h.opened_urls() == [wanted], h.opened_urls()

    harness.log("bosta grows while nobody touches anything, and drops after a mouse move")
    grown = wait_until(lambda: [r for r in bosta(h) if r["ok"] and r["value"] >= 3],
                       timeout=30, what="idle time of 3 s")[-1]
    h.mousemove(300, 300, window=main)
    h.mousemove(320, 340, window=main)
    dropped = wait_until(
        lambda: [r for r in bosta(h) if r["n"] > grown["n"] and r["value"] < grown["value"]],
        timeout=30, what="idle time to drop after input")[0]
    harness.log(f"idle {grown['value']} s, then {dropped['value']} s after the mouse moved")
    assert all(isinstance(r["value"], int) for r in bosta(h)), bosta(h)[:5]
    assert app.running()


harness.run(test)
