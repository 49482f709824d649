#!/usr/bin/env python3
"""The tests' own update server, and the archives its replies carry.

    update_server.py --root ROOT [--tls CERT KEY]
    update_server.py archive SPEC_JSON OUT_FILE

The server (started, signalled ready and ended as host_server.py says): a
POST to /<scenario>/v2/update is answered as ROOT/<scenario>.json says, and
the request (headers and body) is kept in ROOT/<scenario>.request.json.

archive: writes the body that a list of parts (below) makes to OUT_FILE, or
the reason it could not to OUT_FILE.error.

A scenario:
    status          HTTP status, 200 unless given
    headers         extra reply headers, {name: value}
    body            a list of parts, see below; none for an empty body
    content_length  false: no Content-Length, the connection's end ends the body
    chunked         true: HTTP/1.1 with Transfer-Encoding chunked and no
                    Content-Length; the body (after cut_after) ends with the
                    closing chunk, so the transfer itself ends cleanly
    cut_after       send only this many bytes of the body, then close the
                    connection (the declared Content-Length stays whole)
    stall           accept the request and then send nothing at all
    pieces          send the body in pieces of these sizes, each one flushed
    body_file       send this file (a host path) as the body, streamed, with
                    its length; for replies too large to build in memory
    pause_after     send this many bytes of the body, then write
                    ROOT/<scenario>.paused and send the rest only once
                    ROOT/<scenario>.resume exists (at most pause_seconds, 60
                    unless given): a test acts between two entries

Parts of a body:
    {"archive": ARCHIVE}       an archive, see below
    {"pattern": N, "seed": S}  N bytes of the test pattern
    {"zeros": N}               N zero bytes
    {"header": {"name": NAME, "size": N}}
                               one ustar header block from Python's tarfile,
                               without data (for sizes no data could follow)
    {"raw_header": {"name": NAME, "size_field": TEXT}}
                               one block with only the name and size fields set;
                               "size_hex" instead of "size_field" gives the
                               field's bytes in hexadecimal (a base-256 size)

An archive:
    tool     "tarfile" (Python's) or "gnutar" (GNU tar); "tarfile" unless given
    format   "ustar", "gnu" or "pax"; "ustar" unless given
    entries  [{"name": NAME, "size": N, "seed": S}, {"name": NAME, "type": "dir"},
              {"name": NAME, "text": TEXT}]; with "pax_comment" an entry gets a
             pax extended header of its own (format "pax" only)
"""

import http.server
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import time

import host_server


def pattern(size, seed):
    """Bytes that differ from one 512-byte block to the next, so a reader
    that slips by whole blocks writes the wrong bytes. The tests compute the
    same sequence."""
    return bytes((seed * 131 + i * 7 + i // 509) & 0xFF for i in range(size))


def entry_bytes(entry):
    if "text" in entry:
        return entry["text"].encode("utf-8")
    return pattern(entry.get("size", 0), entry.get("seed", 0))


def archive_with_tarfile(spec):
    formats = {"ustar": tarfile.USTAR_FORMAT, "gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT}
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=formats[spec.get("format", "ustar")]) as tar:
        for entry in spec["entries"]:
            info = tarfile.TarInfo(entry["name"])
            info.mtime = 1700000000
            if entry.get("type") == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
                continue
            data = entry_bytes(entry)
            info.size = len(data)
            info.mode = 0o644
            if "pax_comment" in entry:
                info.pax_headers = {"comment": entry["pax_comment"]}
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


def archive_with_gnu_tar(spec):
    folder = tempfile.mkdtemp(prefix="tarvendo-archive-")
    try:
        names = []
        for entry in spec["entries"]:
            path = os.path.join(folder, entry["name"])
            if entry.get("type") == "dir":
                os.makedirs(path, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(entry_bytes(entry))
            names.append(entry["name"])
        command = ["tar", "--format=" + spec.get("format", "ustar"), "--no-recursion", "--owner=0",
                   "--group=0", "--mtime=@1700000000", "-cf", "-", "-C", folder] + names
        return subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def header_block(spec):
    info = tarfile.TarInfo(spec["name"])
    info.size = spec["size"]
    info.mtime = 1700000000
    return info.tobuf(format=tarfile.USTAR_FORMAT)


def raw_header_block(spec):
    block = bytearray(512)
    name = spec["name"].encode("utf-8")
    block[0:len(name)] = name
    if "size_hex" in spec:
        size = bytes.fromhex(spec["size_hex"])
    else:
        size = spec["size_field"].encode("ascii")
    block[124:124 + len(size)] = size
    return bytes(block)


def build_body(parts):
    body = bytearray()
    for part in parts or []:
        if "archive" in part:
            archive = part["archive"]
            build = archive_with_gnu_tar if archive.get("tool") == "gnutar" else archive_with_tarfile
            body += build(archive)
        elif "pattern" in part:
            body += pattern(part["pattern"], part.get("seed", 0))
        elif "zeros" in part:
            body += bytes(part["zeros"])
        elif "header" in part:
            body += header_block(part["header"])
        elif "raw_header" in part:
            body += raw_header_block(part["raw_header"])
        else:
            raise ValueError("unknown part: %r" % (part,))
    return bytes(body)


class handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.0: one request per connection, so a body without a length ends
    # with the connection.
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        request_body = self.rfile.read(length)
        parts = self.path.strip("/").split("/")
        root = self.server.root
        if len(parts) != 3 or parts[1:] != ["v2", "update"]:
            self.send_error(404)
            return
        scenario = parts[0]
        with open(os.path.join(root, scenario + ".request.json"), "w") as f:
            json.dump({"path": self.path, "headers": list(self.headers.items()),
                       "body": request_body.decode("utf-8", "replace")}, f)
        with open(os.path.join(root, scenario + ".json")) as f:
            spec = json.load(f)

        if spec.get("stall"):
            # Keep the connection open and silent until the client gives up.
            time.sleep(spec.get("stall_seconds", 600))
            return

        if "body_file" in spec:
            self.send_response(spec.get("status", 200))
            self.send_header("Content-Length", str(os.path.getsize(spec["body_file"])))
            self.end_headers()
            with open(spec["body_file"], "rb") as f:
                shutil.copyfileobj(f, self.wfile, 1 << 20)
            return

        body = build_body(spec.get("body"))
        if spec.get("chunked"):
            self.send_chunked(spec, body)
            return
        self.send_response(spec.get("status", 200))
        for name, value in spec.get("headers", {}).items():
            self.send_header(name, value)
        if spec.get("content_length", True):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "cut_after" in spec:
            body = body[:spec["cut_after"]]
        pieces = spec.get("pieces")
        if "pause_after" in spec:
            self.send_with_pause(os.path.join(root, scenario), body, spec["pause_after"],
                                 spec.get("pause_seconds", 60))
        elif pieces:
            offset = 0
            for size in pieces:
                self.wfile.write(body[offset:offset + size])
                self.wfile.flush()
                offset += size
                time.sleep(0.05)
            self.wfile.write(body[offset:])
        else:
            self.wfile.write(body)
        self.wfile.flush()
        if "cut_after" in spec:
            self.connection.shutdown(socket.SHUT_RDWR)


    def send_with_pause(self, base, body, first, seconds):
        self.wfile.write(body[:first])
        self.wfile.flush()
        with open(base + ".paused", "w"):
            pass
        deadline = time.monotonic() + seconds
        while not os.path.exists(base + ".resume") and time.monotonic() < deadline:
            time.sleep(0.01)
        self.wfile.write(body[first:])

    def send_chunked(self, spec, body):
        # Chunked transfer needs HTTP/1.1; the connection still ends after it.
        self.protocol_version = "HTTP/1.1"
        self.close_connection = True
        self.send_response(spec.get("status", 200))
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        if "cut_after" in spec:
            body = body[:spec["cut_after"]]
        size = 4096
        for offset in range(0, len(body), size):
            piece = body[offset:offset + size]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "archive":
        try:
            with open(arguments[1]) as f:
                spec = json.load(f)
            with open(arguments[2] + ".part", "wb") as f:
                f.write(build_body(spec))
            os.replace(arguments[2] + ".part", arguments[2])
        except Exception:
            # The test waits for one of the two files; this one says why.
            import traceback
            with open(arguments[2] + ".error", "w") as f:
                f.write(traceback.format_exc())
            raise
    else:
        parser = host_server.argument_parser("The tests' own update server.")
        host_server.serve(parser.parse_args(arguments), handler)


if __name__ == "__main__":
    main(sys.argv[1:])
