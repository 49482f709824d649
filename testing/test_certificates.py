#!/usr/bin/env python3
"""Makes the tests' certificates with the host's openssl.

    test_certificates.py FOLDER NAME...

In FOLDER: a test certificate authority (ca.pem, its DER form ca.der, which a
test trusts in its Wine prefix, and ca.key); a server certificate signed by it
(server.pem, server.key); and a self-signed server certificate that nobody
trusts (untrusted.pem, untrusted.key). Both server certificates hold every
NAME as a subject alternative name: an IP address as such, anything else as a
DNS name. FOLDER/done appears when all are there, FOLDER/failed with the
reason when they cannot be made.
"""

import ipaddress
import os
import secrets
import subprocess
import sys

import host_server


def openssl(folder, *arguments):
    subprocess.run(["openssl", *arguments], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def alternative_names(names):
    def one(name):
        try:
            ipaddress.ip_address(name)
            return "IP:" + name
        except ValueError:
            return "DNS:" + name
    return ",".join(one(name) for name in names)


# P-256 keys: made in milliseconds, where RSA keys take a noticeable part of a
# test's start.
NEW_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def make(folder, names):
    os.makedirs(folder, exist_ok=True)
    san = alternative_names(names)
    # Every run adds its authority to the same prefix's root store; a subject
    # of its own keeps a verifier from picking an earlier one by name.
    authority = "/CN=Tarvendo Test CA " + secrets.token_hex(6)
    openssl(folder, "req", "-x509", *NEW_KEY, "-days", "2", "-subj", authority,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl(folder, "x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der")
    openssl(folder, "req", *NEW_KEY, "-subj", "/CN=" + names[0], "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n" % san)
    openssl(folder, "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "server.ext", "-out", "server.pem")
    openssl(folder, "req", "-x509", *NEW_KEY, "-days", "2", "-subj", "/CN=" + names[0],
            "-addext", "subjectAltName=" + san, "-keyout", "untrusted.key", "-out", "untrusted.pem")


def main(arguments):
    if len(arguments) < 2:
        sys.exit(__doc__)
    folder, names = arguments[0], arguments[1:]
    try:
        make(folder, names)
    except subprocess.CalledProcessError as error:
        host_server.write_whole(os.path.join(folder, "failed"),
                                "%s\n%s" % (error, (error.stderr or b"").decode("utf-8", "replace")))
        raise
    except Exception:
        host_server.report_failure(folder)
        raise
    host_server.write_whole(os.path.join(folder, "done"), "")


if __name__ == "__main__":
    main(sys.argv[1:])
