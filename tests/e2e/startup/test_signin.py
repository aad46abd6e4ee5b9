"""A main-frame navigation to the sign-in host is cancelled, and the profile page opened
outside, whether or not the host answers: its name may not resolve, nothing may listen on the
port (reached directly or by a redirect), or it may answer. The panel stays, the same document,
with no error page in its place.
Subframes are not the navigation rule's business: an iframe of the sign-in host loads."""

import json

import harness
from harness import PANEL_HOST, SIGNIN_HOST, wait_until
from startup_pages import PANEL, page, wait_loaded

SIGNIN = f"https://{SIGNIN_HOST}"

# name, where the panel goes, whether the sign-in host's name resolves
ROWS = [
    ("a name that does not resolve", f"{SIGNIN}/o/oauth2/auth?no-name", False),
    ("nothing listens on the port", f"{SIGNIN}:9443/o/oauth2/auth?nothing-listens", True),
    ("a redirect to where nothing listens", f"{PANEL}/to-signin", True),
    ("the host answers", f"{SIGNIN}/o/oauth2/auth?answers", True),
]

SCRIPT = """
const token = Math.random().toString(36).slice(2);
const targets = TARGETS;
const after = (key) =>
  setTimeout(() => report({kind: "after", key, href: location.href, token}), 3000);
addEventListener("keydown", (e) => {
  if (targets[e.key]) {
    location.href = targets[e.key];
    after(e.key);
  } else if (e.key === "9") {
    for (const src of ["SIGNIN:9443/frame", "SIGNIN/frame"]) {
      const frame = document.createElement("iframe");
      frame.src = src;
      document.body.appendChild(frame);
    }
    after(e.key);
  }
});
report({kind: "loaded", href: location.href, token});
""".replace("SIGNIN", SIGNIN).replace(
    "TARGETS", json.dumps({str(n): to for n, (_, to, _) in enumerate(ROWS, 1)}))


def set_signin_resolves(resolves):
    """The sandbox's hosts file, with or without the sign-in host's name."""
    with open("/etc/hosts") as f:
        lines = f.read().splitlines()
    out = []
    for line in lines:
        names = [n for n in line.split() if n != SIGNIN_HOST]
        if resolves:
            names.insert(1, SIGNIN_HOST)
        out.append(" ".join(names))
    with open("/etc/hosts", "w") as f:
        f.write("\n".join(out) + "\n")


def test(h):
    h.route("/panel", page(SCRIPT), host=PANEL_HOST)
    h.route("/to-signin", "", status=302, headers={"Location": f"{SIGNIN}:9443/redirected"},
            host=PANEL_HOST)
    h.route("/", page("report({kind: 'signin-page', href: location.href})"), host=SIGNIN_HOST,
            prefix=True)

    app = h.start_app()
    win = app.window(timeout=60)
    token = wait_loaded(h, f"{PANEL}/panel")["token"]

    for number, (name, _, resolves) in enumerate(ROWS, 1):
        harness.log(f"{name}: cancelled, the profile page opens outside")
        set_signin_resolves(resolves)
        key = str(number)
        h.key(key, window=win)
        after = h.wait_for_report(lambda r: r.get("kind") == "after" and r["key"] == key,
                                  timeout=30, what=f"{name}: the panel still there")
        assert after["href"] == f"{PANEL}/panel" and after["token"] == token, (name, after)
        wait_until(lambda: len(h.opened_urls()) >= number, what=f"{name}: the profile page")
        assert h.opened_urls() == [f"{PANEL}/profil"] * number, (name, h.opened_urls())
    assert not [r for r in h.reports() if r.get("kind") == "signin-page"], h.reports()

    harness.log("iframes of the sign-in host are left alone")
    h.key("9", window=win)
    after = h.wait_for_report(lambda r: r.get("kind") == "after" and r["key"] == "9",
                              timeout=30, what="the panel after its iframes")
    assert after["href"] == f"{PANEL}/panel" and after["token"] == token, after
    framed = [r for r in h.reports() if r.get("kind") == "signin-page"]
    assert [r["href"] for r in framed] == [f"{SIGNIN}/frame"], framed
    assert h.opened_urls() == [f"{PANEL}/profil"] * len(ROWS), h.opened_urls()
    assert len([r for r in h.reports() if r.get("kind") == "loaded"]) == 1, "the panel reloaded"
    assert len(app.windows()) == 1, app.windows()


harness.run(test)
