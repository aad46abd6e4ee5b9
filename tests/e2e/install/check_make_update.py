"""scripts/make-update on a made-up bundle with a key made here: the archive's layout, the
signature (minisign -V, also from the manifest's copy), the version binding, the manifest, and the
mistakes it must refuse."""

import base64
import datetime
import io
import json
import os
import plistlib
import shutil
import subprocess
import tarfile
import tempfile
import zlib

from common import SOURCE, check, main, run, skip

SCRIPT = os.path.join(SOURCE, "scripts", "make-update")
VERSION = "3.1.4-rc.1"
LONG_NAME = "uzun-" + "x" * 150 + ".txt"  # past ustar's 100-byte name field


def make_bundle(parent, version=VERSION, exe_mode=0o755, module=True):
    contents = os.path.join(parent, "Korvanta.app", "Contents")
    for sub in ("MacOS", "Resources/lang"):
        os.makedirs(os.path.join(contents, sub))
    with open(os.path.join(contents, "Info.plist"), "wb") as f:
        plistlib.dump({"CFBundleExecutable": "korvanta", "CFBundleShortVersionString": version,
                       "CFBundleVersion": version, "CFBundleIdentifier": "com.quendar.korvanta"},
                      f)
    exe = os.path.join(contents, "MacOS", "korvanta")
    with open(exe, "w") as f:
        f.write("#!/bin/sh\necho korvanta\n")
    os.chmod(exe, exe_mode)
    if module:
        with open(os.path.join(contents, "MacOS", "libkorvanta-gtk.so"), "wb") as f:
            f.write(b"\x7fELF")
    res = os.path.join(contents, "Resources")
    with open(os.path.join(res, "lang", "tr.json"), "w", encoding="utf-8") as f:
        f.write('{"merhaba": "dünya"}\n')
    with open(os.path.join(res, LONG_NAME), "w") as f:
        f.write("long\n")
    # Two names for one file: the installer takes no hard links, so both must be whole files.
    os.link(os.path.join(res, "lang", "tr.json"), os.path.join(res, "lang", "tr-TR.json"))
    os.symlink("lang/tr.json", os.path.join(res, "default.json"))
    return os.path.join(parent, "Korvanta.app")


def make_update(bundle, key, out, *extra, version=VERSION, env=None,
                url="https://indir.korvanta.test/surum/"):
    argv = ["/usr/bin/python3", SCRIPT, "--bundle", bundle, "--version", version, "--url", url,
            "--key", key, "--out", out, *extra]
    return subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          env=dict(os.environ, **(env or {})))


def check_gzip_of_one_tar(data):
    """One gzip member, and inside it one tar archive: nothing but zero blocks after its end."""
    d = zlib.decompressobj(wbits=31)
    raw = d.decompress(data) + d.flush()
    check(d.eof and not d.unused_data, "the archive is not exactly one gzip stream")
    with tarfile.open(fileobj=io.BytesIO(raw), mode="r:") as tar:
        members = tar.getmembers()
        end = tar.offset
    check(raw[end:].strip(b"\0") == b"", "bytes after the tar archive's end")
    return members


def test():
    if shutil.which("minisign") is None:
        skip("minisign is not installed")
    with tempfile.TemporaryDirectory(prefix="korvanta-make-update-") as tmp:
        keys = os.path.join(tmp, "keys")
        os.makedirs(keys)
        pub, key = os.path.join(keys, "test.pub"), os.path.join(keys, "test.key")
        run(["minisign", "-G", "-W", "-p", pub, "-s", key], stdin=subprocess.DEVNULL)
        bundle = make_bundle(os.path.join(tmp, "stage"))
        os.chmod(os.path.join(bundle, "Contents", "MacOS", "korvanta"), 0o4755)
        out = os.path.join(tmp, "out")
        notes = "Düzeltmeler ve iyileştirmeler"

        r = make_update(bundle, key, out, "--arch", "x86_64", "--notes", notes)
        check(r.returncode == 0, f"make-update failed:\n{r.stdout}{r.stderr}")
        archive_name = f"Korvanta_{VERSION}_x86_64.app.tar.gz"
        archive = os.path.join(out, archive_name)
        sig = archive + ".minisig"
        manifest_path = os.path.join(out, "guncelleme.json")
        for path in (archive, sig, manifest_path):
            check(os.path.isfile(path), f"{path} was not written")
            check(path in r.stdout, f"the output does not name {path}")
        check(sorted(os.listdir(out)) == sorted([archive_name, archive_name + ".minisig",
                                                 "guncelleme.json"]),
              f"the output folder holds {os.listdir(out)}")

        with open(archive, "rb") as f:
            data = f.read()
        members = {m.name: m for m in check_gzip_of_one_tar(data)}
        for name in members:
            check(name == "Korvanta.app" or name.startswith("Korvanta.app/"),
                  f"{name} is outside the one top-level folder")
        exe = members.get("Korvanta.app/Contents/MacOS/korvanta")
        check(exe is not None and exe.isreg(), "no Korvanta.app/Contents/MacOS/korvanta file")
        check(exe.mode == 0o755, f"the executable's mode is {oct(exe.mode)}, want 0o755")
        check(members["Korvanta.app/Contents/MacOS"].isdir(), "Contents/MacOS is not a folder")
        check(members["Korvanta.app/Contents/Info.plist"].isreg(), "no Info.plist")
        check(f"Korvanta.app/Contents/Resources/{LONG_NAME}" in members, "the long name is lost")
        for name in ("tr.json", "tr-TR.json"):
            m = members[f"Korvanta.app/Contents/Resources/lang/{name}"]
            check(m.isreg() and m.size > 0, f"{name} is not a whole file ({m.type!r})")
        link = members["Korvanta.app/Contents/Resources/default.json"]
        check(link.issym() and link.linkname == "lang/tr.json", "the symlink is not kept")
        order = [m.name for m in check_gzip_of_one_tar(data)]
        for name in order:
            parent = os.path.dirname(name)
            check(not parent or order.index(parent) < order.index(name),
                  f"{name} comes before its folder")

        r = run(["minisign", "-V", "-p", pub, "-m", archive, "-x", sig], check=False)
        check(r.returncode == 0, f"minisign -V refuses the signature:\n{r.stdout}{r.stderr}")
        trusted = r.stdout.split("Trusted comment: ", 1)[-1].strip()
        check(f"version:{VERSION}" in trusted.split("\t"),
              f"the trusted comment has no version:{VERSION} field: {trusted!r}")
        with open(sig) as f:
            sig_lines = f.read().splitlines()
        check(sig_lines[1].startswith("RU"), "not a prehashed (ED) signature")

        with open(manifest_path, encoding="utf-8") as f:
            manifest = json.load(f)
        check(set(manifest) == {"version", "notes", "pub_date", "platforms"},
              f"manifest keys {sorted(manifest)}")
        check(manifest["version"] == VERSION and manifest["notes"] == notes, "version or notes")
        when = datetime.datetime.fromisoformat(manifest["pub_date"].replace("Z", "+00:00"))
        check(manifest["pub_date"].endswith("Z") and when.tzinfo is not None,
              f"pub_date {manifest['pub_date']!r} is not RFC 3339 UTC")
        age = datetime.datetime.now(datetime.timezone.utc) - when
        check(abs(age.total_seconds()) < 300, f"pub_date {manifest['pub_date']} is not now")
        check(list(manifest["platforms"]) == ["linux-x86_64-app"],
              f"platforms {list(manifest['platforms'])}")
        entry = manifest["platforms"]["linux-x86_64-app"]
        check(entry["url"] == f"https://indir.korvanta.test/surum/{archive_name}",
              f"url {entry['url']}")
        with open(sig, "rb") as f:
            check(base64.b64decode(entry["signature"], validate=True) == f.read(),
                  "the manifest's signature is not the .minisig file")
        # The manifest's copy verifies on its own, as the program would check it.
        copy = os.path.join(tmp, "from-manifest.minisig")
        with open(copy, "wb") as f:
            f.write(base64.b64decode(entry["signature"]))
        run(["minisign", "-V", "-q", "-p", pub, "-m", archive, "-x", copy])

        # Same input and SOURCE_DATE_EPOCH: the same archive bytes.
        archives = []
        for n in (1, 2):
            o = os.path.join(tmp, f"again{n}")
            r = make_update(bundle, key, o, "--arch", "aarch64",
                            env={"SOURCE_DATE_EPOCH": "1700000000"})
            check(r.returncode == 0, f"make-update failed:\n{r.stderr}")
            with open(os.path.join(o, f"Korvanta_{VERSION}_aarch64.app.tar.gz"), "rb") as f:
                archives.append(f.read())
            with open(os.path.join(o, "guncelleme.json")) as f:
                m = json.load(f)
            check(list(m["platforms"]) == ["linux-aarch64-app"] and "notes" not in m,
                  f"--arch aarch64 without notes gave {m}")
        check(archives[0] == archives[1], "two runs on the same input differ")

        # Mistakes: each must fail and leave nothing to upload.
        def refused(what, bundle_path, *extra, version=VERSION, key_path=key):
            o = os.path.join(tmp, "refused-" + what.replace(" ", "-"))
            r = make_update(bundle_path, key_path, o, *extra, version=version)
            check(r.returncode != 0, f"make-update accepted {what}:\n{r.stdout}")
            check(r.stderr.strip(), f"make-update gave no reason for refusing {what}")
            left = os.listdir(o) if os.path.isdir(o) else []
            check(not left, f"make-update left {left} after refusing {what}")

        refused("a version the bundle does not report", bundle, version="3.1.5")
        refused("a version that is not semver", bundle, version="3.1")
        bad = make_bundle(os.path.join(tmp, "no-exec"), exe_mode=0o644)
        refused("an executable without execute bits", bad)
        refused("a bundle without the GTK backend module",
                make_bundle(os.path.join(tmp, "no-module"), module=False))
        inner_key = os.path.join(bundle, "Contents", "Resources", "test.key")
        shutil.copy(key, inner_key)
        refused("a key inside the bundle", bundle, key_path=inner_key)
        os.remove(inner_key)
        refused("a url that is not http(s)", bundle, "--url", "ftp://indir.korvanta.test/a")
        for n, target in enumerate(("/etc/passwd", "../../../x")):
            out_link = make_bundle(os.path.join(tmp, f"link-out-{n}"))
            os.symlink(target, os.path.join(out_link, "Contents", "Resources", "disari"))
            refused(f"a symlink to {target}", out_link)
        other_pub = os.path.join(keys, "other.pub")
        run(["minisign", "-G", "-W", "-p", other_pub, "-s", os.path.join(keys, "other.key")],
            stdin=subprocess.DEVNULL)
        refused("a signature the given public key does not verify", bundle, "--pubkey", other_pub)


main(test)
