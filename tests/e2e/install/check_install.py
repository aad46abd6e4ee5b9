"""cmake --install lays out the bundle, the desktop entry and the icons, with Exec naming the
installed program: into a plain prefix, into a DESTDIR (as packagers do), and for the e2e build."""

import argparse
import filecmp
import json
import os
import plistlib
import stat
import tempfile

from common import (BUNDLE_REL, BUILD, CMAKE, DESKTOP_REL, GTK_MODULE, ICON_SIZES, IDENTIFIER,
                    VERSION, check, main, png_size, read_desktop_entry, require_packaging, run)

PLIST_EXPECTED = {
    "CFBundleIdentifier": IDENTIFIER,
    "CFBundleExecutable": "korvanta",
    "CFBundleName": "Korvanta",
    "CFBundleShortVersionString": VERSION,
    "CFBundleVersion": VERSION,
    "LSMinimumSystemVersion": "10.13",
    "CFBundleIconFile": "icon.icns",
    "CFBundlePackageType": "APPL",
}


def install(prefix, destdir=None, component=None):
    argv = [CMAKE, "--install", BUILD, "--prefix", prefix]
    if component:
        argv += ["--component", component]
    env = {"DESTDIR": destdir} if destdir else {}
    if not destdir:
        os.environ.pop("DESTDIR", None)
    return run(argv, env_extra=env)


def exec_argv(desktop_path):
    """Exec's arguments as a launcher reads them: string unescaping, shell-like quoting, %%."""
    from gi.repository import GLib
    keyfile = GLib.KeyFile()
    keyfile.load_from_file(desktop_path, GLib.KeyFileFlags.NONE)
    ok, argv = GLib.shell_parse_argv(keyfile.get_string("Desktop Entry", "Exec"))
    check(ok, f"{desktop_path}: Exec does not parse")
    return [a.replace("%%", "%") if a != "%u" else a for a in argv]


def check_bundle(root, program):
    """root: where the prefix's files landed."""
    contents = os.path.join(root, BUNDLE_REL, "Contents")
    with open(os.path.join(contents, "Info.plist"), "rb") as f:
        info = plistlib.load(f)
    for key, value in PLIST_EXPECTED.items():
        check(info.get(key) == value, f"Info.plist: {key} is {info.get(key)!r}, want {value!r}")
    schemes = [s for t in info.get("CFBundleURLTypes", []) for s in t.get("CFBundleURLSchemes", [])]
    check(schemes == ["korvanta"], f"Info.plist: URL schemes {schemes}")

    exe = os.path.join(contents, "MacOS", "korvanta")
    st = os.lstat(exe)
    check(stat.S_ISREG(st.st_mode) and st.st_mode & 0o111 == 0o111,
          f"{exe}: not an executable file for everyone ({oct(st.st_mode)})")
    check(filecmp.cmp(exe, program, shallow=False), f"{exe} is not a copy of {program}")
    # The GTK backend: the program loads it from its own folder, and cannot start without it.
    module = os.path.join(contents, "MacOS", GTK_MODULE)
    st = os.lstat(module)
    check(stat.S_ISREG(st.st_mode) and st.st_mode & 0o777 == 0o644,
          f"{module}: not a plain file of mode 0644 ({oct(st.st_mode)})")
    check(filecmp.cmp(module, os.path.join(os.path.dirname(program), GTK_MODULE), shallow=False),
          f"{module} is not the built module")
    check(os.path.isfile(os.path.join(contents, "Resources", info["CFBundleIconFile"])),
          "Resources lacks the bundle icon")
    for size in ICON_SIZES:
        icon = os.path.join(root, f"share/icons/hicolor/{size}x{size}/apps/{IDENTIFIER}.png")
        check(png_size(icon) == (size, size), f"{icon} is {png_size(icon)}")

    desktop = os.path.join(root, DESKTOP_REL)
    r = run(["desktop-file-validate", desktop], check=False)
    check(r.returncode == 0 and not r.stdout.strip(),
          f"desktop-file-validate {desktop}:\n{r.stdout}{r.stderr}")
    entry = read_desktop_entry(desktop)
    for key, value in (("Type", "Application"), ("Name", "Korvanta"),
                       ("Comment", "Korvanta masaüstü uygulaması"), ("Icon", IDENTIFIER),
                       ("StartupWMClass", IDENTIFIER), ("Terminal", "false")):
        check(entry.get(key) == value, f"desktop entry: {key}={entry.get(key)!r}, want {value!r}")
    check("x-scheme-handler/korvanta" in entry.get("MimeType", "").split(";"),
          f"desktop entry: MimeType={entry.get('MimeType')!r}")
    check("Office" in entry.get("Categories", "").split(";"), "desktop entry: not in Office")
    return exe, desktop


def test():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--e2e-program")
    args = ap.parse_args()
    require_packaging()

    with tempfile.TemporaryDirectory(prefix="korvanta-install-") as tmp:
        # A prefix with characters the Exec line must quote or escape.
        prefix = os.path.join(tmp, "ön ek $HOME 'x'")
        install(prefix)
        exe, desktop = check_bundle(prefix, args.program)
        argv = exec_argv(desktop)
        check(argv == [exe, "%u"], f"Exec gives {argv}, want [{exe!r}, '%u']")
        link = os.path.join(prefix, "bin", "korvanta")
        check(os.path.islink(link) and not os.path.isabs(os.readlink(link)),
              f"{link}: not a relative symlink")
        check(os.path.realpath(link) == os.path.realpath(exe), f"{link} does not lead to {exe}")
        for doc in ("share/man/man1/korvanta.1.gz", "share/doc/korvanta/copyright"):
            check(os.path.isfile(os.path.join(prefix, doc)), f"{doc} is missing")

        # What removing by the install manifest (README) relies on.
        with open(os.path.join(BUILD, "install_manifest.txt")) as f:
            listed = set(f.read().splitlines())
        for path in (desktop, link, exe, os.path.join(os.path.dirname(exe), GTK_MODULE)):
            check(path in listed, f"install_manifest.txt lacks {path}")

        # GIO, as a desktop would, picks the entry for korvanta:// links.
        run(["update-desktop-database", os.path.dirname(desktop)])
        empty = os.path.join(tmp, "empty")
        os.makedirs(empty)
        code = ("import json\nfrom gi.repository import Gio\n"
                "a = Gio.AppInfo.get_default_for_uri_scheme('korvanta')\n"
                "print(json.dumps([a.get_id(), a.get_commandline()] if a else None))\n")
        r = run(["/usr/bin/python3", "-c", code], env_extra={
            "XDG_DATA_DIRS": os.path.join(prefix, "share"), "XDG_DATA_HOME": empty,
            "XDG_CONFIG_HOME": empty, "XDG_CONFIG_DIRS": empty})
        handler = json.loads(r.stdout)
        check(handler and handler[0] == f"{IDENTIFIER}.desktop",
              f"GIO's handler for korvanta:// is {handler}")
        from gi.repository import GLib
        ok, argv = GLib.shell_parse_argv(handler[1])
        check(ok and argv == [exe, "%u"], f"GIO would run {argv}, not {exe}")

        # Packagers: files go below DESTDIR, the texts name the prefix alone.
        dest = os.path.join(tmp, "dest")
        prefix = "/opt/korvanta 100%"
        install(prefix, destdir=dest)
        root = dest + prefix
        exe, desktop = check_bundle(root, args.program)
        want = f"{prefix}/{BUNDLE_REL}/Contents/MacOS/korvanta"
        argv = exec_argv(desktop)
        check(argv == [want, "%u"], f"Exec gives {argv}, want [{want!r}, '%u']")
        with open(desktop, encoding="utf-8") as f:
            check(dest not in f.read(), "the desktop entry names the DESTDIR")
        link = os.path.join(root, "bin", "korvanta")
        check(os.path.realpath(link) == os.path.realpath(exe), f"{link} does not lead to {exe}")

        if args.e2e_program:
            prefix = os.path.join(tmp, "e2e")
            install(prefix, component="e2e")
            check_bundle(prefix, args.e2e_program)


main(test)
