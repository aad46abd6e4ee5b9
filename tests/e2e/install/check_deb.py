"""cpack -G DEB makes korvanta_<version>_<arch>.deb: control fields, runtime dependencies,
maintainer scripts, the bundle under /usr/lib/korvanta, and a desktop entry naming /usr."""

import glob
import os
import shutil
import tempfile

from common import (BUILD, BUNDLE_REL, CPACK, DESKTOP_REL, GTK_MODULE, IDENTIFIER, VERSION, check,
                    main, read_desktop_entry, require_packaging, run, skip)


def control_fields(deb):
    fields, key = {}, None
    for line in run(["dpkg-deb", "--field", deb]).stdout.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def test():
    require_packaging()
    for tool in ("dpkg-deb", "dpkg"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()

    with tempfile.TemporaryDirectory(prefix="korvanta-deb-") as tmp:
        r = run([CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                 "-B", tmp], check=False, cwd=tmp)
        check(r.returncode == 0, f"cpack failed:\n{r.stdout}\n{r.stderr}")
        debs = glob.glob(os.path.join(tmp, "*.deb"))
        check([os.path.basename(d) for d in debs] == [f"korvanta_{VERSION}_{arch}.deb"],
              f"cpack made {debs}")
        deb = debs[0]

        fields = control_fields(deb)
        for key, value in (("Package", "korvanta"), ("Version", VERSION),
                           ("Architecture", arch)):
            check(fields.get(key) == value, f"{key}: {fields.get(key)!r}, want {value!r}")
        check("@" in fields.get("Maintainer", ""), f"Maintainer: {fields.get('Maintainer')!r}")
        check("\n" in fields.get("Description", ""), "Description has no long text")
        depends = {d.strip().split(" ")[0] for d in fields.get("Depends", "").split(",")}
        for lib in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6"):
            check(lib in depends, f"Depends lacks {lib}: {fields.get('Depends')!r}")

        control = os.path.join(tmp, "control")
        run(["dpkg-deb", "--control", deb, control])
        for script in ("postinst", "postrm"):
            path = os.path.join(control, script)
            check(os.access(path, os.X_OK), f"{script} is missing or not executable")
            run(["sh", "-n", path])
            with open(path) as f:
                text = f.read()
            check("update-desktop-database -q /usr/share/applications" in text,
                  f"{script} does not refresh the desktop database")
            check("gtk-update-icon-cache" in text, f"{script} does not refresh the icon cache")

        root = os.path.join(tmp, "root")
        run(["dpkg-deb", "--extract", deb, root])
        exe = f"/usr/{BUNDLE_REL}/Contents/MacOS/korvanta"
        check(os.access(root + exe, os.X_OK), f"{exe} is missing or not executable")
        desktop = os.path.join(root, "usr", DESKTOP_REL)
        entry = read_desktop_entry(desktop)
        check(entry.get("Exec") == f"{exe} %u", f"Exec={entry.get('Exec')!r}")
        r = run(["desktop-file-validate", desktop], check=False)
        check(r.returncode == 0 and not r.stdout.strip(), f"desktop-file-validate:\n{r.stdout}")
        for size in (32, 128, 256, 512):
            icon = f"/usr/share/icons/hicolor/{size}x{size}/apps/{IDENTIFIER}.png"
            check(os.path.isfile(root + icon), f"{icon} is missing")
        check(os.path.isfile(os.path.join(root, "usr/share/doc/korvanta/copyright")),
              "no copyright file")

        # Only the release program's files: nothing of the build tree or the e2e build.
        names = run(["dpkg-deb", "--contents", deb]).stdout
        check(BUILD not in names and "e2e" not in names, "the package carries build files")
        with open(root + exe, "rb") as f:
            check(f.read(4) == b"\x7fELF", f"{exe} is not an ELF file")
        module = os.path.join(os.path.dirname(exe), GTK_MODULE)
        check(os.path.isfile(root + module), f"{module}: the program's GTK backend is missing")
        check(os.stat(root + module).st_mode & 0o777 == 0o644, f"{module}: mode is not 0644")
        for binary in (exe, module):
            r = run(["file", "-b", root + binary], check=False)
            if r.returncode == 0:
                check("not stripped" not in r.stdout,
                      f"{binary} is not stripped: {r.stdout.strip()}")

        lintian = shutil.which("lintian")
        if lintian:
            # Errors and warnings fail; info and pedantic notes are listed in the README.
            r = run([lintian, "--allow-root", deb], check=False)
            bad = [l for l in r.stdout.splitlines() if l[:2] in ("E:", "W:")]
            check(not bad, "lintian:\n" + "\n".join(bad))
            check(r.returncode == 0, f"lintian exited {r.returncode}:\n{r.stdout}{r.stderr}")
        else:
            print("lintian is not installed: its checks are left out")


main(test)
