"""A throw-away certificate authority and one server certificate, made with openssl."""

import os
import subprocess


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(directory, name, dns_names, ips):
    """Creates <name>-ca.pem and a server certificate <name>-server.pem/.key for
    every DNS name and IP address. Returns (ca_pem, cert_pem, key_pem)."""
    os.makedirs(directory, exist_ok=True)
    ca_key, ca_pem = f"{name}-ca.key", f"{name}-ca.pem"
    key, csr, pem = f"{name}-server.key", f"{name}-server.csr", f"{name}-server.pem"
    ext = f"{name}-server.ext"
    # EC keys: generated instantly, unlike RSA, and GnuTLS and OpenSSL both take them.
    _openssl("req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", ca_key, "-out", ca_pem, "-days", "30",
             "-subj", f"/O=Korvanta e2e/CN=Korvanta e2e {name} CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    san = ",".join([f"DNS:{d}" for d in dns_names] + [f"IP:{i}" for i in ips])
    with open(os.path.join(directory, ext), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                f"subjectAltName={san}\n")
    _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key, "-out", csr, "-subj", f"/O=Korvanta e2e/CN={dns_names[0]}", cwd=directory)
    _openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
             "-out", pem, "-days", "30", "-extfile", ext, cwd=directory)
    return tuple(os.path.join(directory, p) for p in (ca_pem, pem, key))


def subject_hash(ca_pem):
    out = subprocess.run(["openssl", "x509", "-noout", "-subject_hash", "-in", ca_pem],
                         check=True, capture_output=True, text=True).stdout
    return out.strip()
