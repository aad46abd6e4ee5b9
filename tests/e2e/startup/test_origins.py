"""Which pages may call page commands. Started with a deep link, the start page's hedef call
gets it and the panel opens there; that panel page may call bildir. The same page served on
port 8443, over plain http, or from a subdomain is refused."""

import json

import harness
from harness import PANEL_HOST, SUB_PANEL_HOST, wait_until
from startup_pages import PANEL, page

CHAIN = [
    f"{PANEL}/takvim?hafta=2",
    f"https://{PANEL_HOST}:8443/takvim",
    f"http://{PANEL_HOST}/takvim",
    f"https://{SUB_PANEL_HOST}/takvim",
]

SCRIPT = """
const r = await call("bildir", {baslik: "Deneme", metin: location.href});
report({kind: "bildir", href: location.href, r: r, history: history.length});
const next = %s[location.href];
if (next) location.href = next;
"""


def test(h):
    following = {a: b for a, b in zip(CHAIN, CHAIN[1:])}
    body = page(SCRIPT % json.dumps(following))
    for host in (PANEL_HOST, SUB_PANEL_HOST):
        h.route("/takvim", body, host=host)
    h.route("/panel", page("report({kind: 'panel'})"), host=PANEL_HOST)

    app = h.start_app(args=["korvanta://takvim?hafta=2"])
    app.window(timeout=60)
    reports = wait_until(lambda: len(bildir(h)) == len(CHAIN) and bildir(h), timeout=90,
                         what="every page of the chain to report")
    harness.log(f"reports: {reports}")
    assert [r["href"] for r in reports] == CHAIN, reports

    first = reports[0]
    assert first["r"] == {"ok": True, "value": None}, first
    assert first["history"] == 1, first
    for r in reports[1:]:
        assert not r["r"]["ok"], r
        assert "bildir" in r["r"]["error"], r

    # The deep link was the first page: the default panel page was never asked for.
    assert not h.requests("/panel", host=PANEL_HOST), h.requests("/panel")
    notes = wait_until(lambda: h.notifications(), what="the panel page's notification")
    assert [n["summary"] for n in notes] == ["Deneme"], notes
    assert notes[0]["body"] == CHAIN[0], notes


def bildir(h):
    return [r for r in h.reports() if r.get("kind") == "bildir"]


harness.run(test)
