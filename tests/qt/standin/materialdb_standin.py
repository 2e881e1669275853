#!/usr/bin/python3
"""A stand-in for the material-database web service, for the GUI tests (standard library only).

It listens on 127.0.0.1 only, on a port the system picks, and prints "PORT <n>" as its first line
once it accepts connections. It serves the routes of the material-database protocol for one
catalogue folder:

  GET  /materials/materials/search.xml?q=TEXT  the search reply: every catalogue entry whose name
                                               or description holds TEXT (any letter case)
  GET  /files/NAME                             a thumbnail or packed material the catalogue lists
  POST /materials/materials.xml                an upload: the multipart content type and its
                                               boundary are checked, the body is stored, and the
                                               reply is the address of a page on the stand-in

Anything else is answered 404. Every request is appended to the log as one JSON line: method,
path, query, headers, body length and SHA-256, and for uploads the body itself (base64), so that
tests can assert the exact bytes sent and that nothing else was asked.

The catalogue folder holds "catalogue.json", a list of entries
  {"id": 7, "name": "...", "description": "...", "user-name": "...",
   "thumbnail": "seven.jpg", "material": "seven.pvrm"}
whose two files lie beside it in "files/".

Faults are read from the faults file (--faults) at each request, so a test can change them between
requests: a JSON object whose keys "search", "file", "upload" or "*" (every route) hold
  "status": n           answer with this HTTP status and a short text body
  "delay": s            wait s seconds before answering
  "truncate": n         announce the whole body but send only its first n bytes, then close
  "drop_after": n       send the headers and n body bytes, then reset the connection
  "oversize": n         pad the body to n bytes (search: an XML comment; files: zero bytes)
  "malformed_xml": true cut the search reply in the middle of an element
  "omit_image_url": id  leave "image-url-medium" out of that entry (true: of every entry)
  "no_length": true     announce no length: the body ends when the connection closes
  "root": name          the search reply's root element is this one instead of "materials"
  "bad_id": id          that entry's "id" reads "x" (true: every entry's)
  "reply_body": text    the upload's reply body is this text instead of the page address

A request's faults are read before it is logged, so a test that has seen a request in the log
may change the faults for the next ones.

It ends after --idle-timeout seconds without a request, and within a fraction of a second when
its parent process dies, so a crashed test leaves nothing running.

Usage: materialdb_standin.py --catalogue DIR --log FILE [--faults FILE] [--uploads DIR]
                             [--idle-timeout SECONDS]
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape

MAX_UPLOAD_BYTES = 64 * 1024 * 1024


class StandIn:
    def __init__(self, args):
        self.catalogue_dir = args.catalogue
        self.log_path = args.log
        self.faults_path = args.faults
        self.uploads_dir = args.uploads or os.path.join(os.path.dirname(args.log), "uploads")
        self.idle_timeout = args.idle_timeout
        self.lock = threading.Lock()
        self.last_request = time.monotonic()
        self.upload_count = 0
        self.port = 0

    def entries(self):
        with open(os.path.join(self.catalogue_dir, "catalogue.json"), encoding="utf-8") as f:
            return json.load(f)

    def faults(self, route):
        if not self.faults_path or not os.path.exists(self.faults_path):
            return {}
        with open(self.faults_path, encoding="utf-8") as f:
            table = json.load(f)
        merged = dict(table.get("*", {}))
        merged.update(table.get(route, {}))
        return merged

    def log(self, record):
        with self.lock:
            self.last_request = time.monotonic()
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(record, sort_keys=True) + "\n")

    def touch(self):
        with self.lock:
            self.last_request = time.monotonic()

    def idle_for(self):
        with self.lock:
            return time.monotonic() - self.last_request

    def base(self):
        return "http://127.0.0.1:%d" % self.port


def search_reply(standin, query, faults):
    q = query.casefold()
    omit = faults.get("omit_image_url")
    root = faults.get("root", "materials")
    bad_id = faults.get("bad_id")
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<%s>\n' % root]
    for e in standin.entries():
        if q not in e["name"].casefold() and q not in e["description"].casefold():
            continue
        files = standin.base() + "/files/"
        parts.append("  <material>\n")
        parts.append("    <name>%s</name>\n" % escape(e["name"]))
        parts.append("    <description>%s</description>\n" % escape(e["description"]))
        parts.append("    <public-url>%s</public-url>\n" % escape(files + e["material"]))
        parts.append("    <user-name>%s</user-name>\n" % escape(e["user-name"]))
        if not (omit is True or omit == e["id"]):
            parts.append("    <image-url-medium>%s</image-url-medium>\n" %
                         escape(files + e["thumbnail"]))
        if bad_id is True or bad_id == e["id"]:
            parts.append("    <id>x</id>\n")
        else:
            parts.append("    <id>%d</id>\n" % e["id"])
        parts.append("  </material>\n")
    parts.append("</%s>\n" % root)
    body = "".join(parts).encode("utf-8")
    if faults.get("malformed_xml"):
        body = body[:body.rfind(b"<id>") + 3]
    oversize = faults.get("oversize")
    if oversize and oversize > len(body):
        pad = oversize - len(body) - len(b"<!--  -->")
        body = body + b"<!-- " + b"x" * max(pad, 0) + b" -->"
    return body


def multipart_boundary(content_type):
    """The boundary of a multipart/form-data content type, or None. The parameters may be
    separated by ";" or, as the GUI sends them, by ","."""
    if not content_type:
        return None
    pieces = [p.strip() for p in content_type.replace(",", ";").split(";")]
    if pieces[0].lower() != "multipart/form-data":
        return None
    for p in pieces[1:]:
        if p.lower().startswith("boundary="):
            b = p[len("boundary="):].strip('"')
            return b or None
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "MaterialDbStandin/1"
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass  # the JSON log is the record

    def record(self, body):
        url = urllib.parse.urlsplit(self.path)
        record = {
            "method": self.command,
            "path": url.path,
            "query": urllib.parse.parse_qs(url.query, keep_blank_values=True),
            "headers": {k: v for k, v in self.headers.items()},
            "body_length": len(body),
            "body_sha256": hashlib.sha256(body).hexdigest(),
        }
        if self.command == "POST":
            record["body_base64"] = base64.b64encode(body).decode("ascii")
        self.server.standin.log(record)
        return url

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        n = int(length)
        if n < 0 or n > MAX_UPLOAD_BYTES:
            raise ValueError("body of %d bytes" % n)
        return self.rfile.read(n)

    def reply(self, route, status, body, content_type, faults=None):
        if faults is None:
            faults = self.server.standin.faults(route)
        if faults.get("delay"):
            time.sleep(float(faults["delay"]))
        if faults.get("status"):
            status = int(faults["status"])
            body = ("status %d\n" % status).encode("ascii")
            content_type = "text/plain"
        oversize = faults.get("oversize")
        if route != "search" and oversize and oversize > len(body):
            body = body + b"\0" * (oversize - len(body))
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if not faults.get("no_length"):
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if "drop_after" in faults:
            self.wfile.write(body[:int(faults["drop_after"])])
            self.wfile.flush()
            # A reset rather than an orderly close: the client sees the connection fail.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            return
        if "truncate" in faults:
            self.wfile.write(body[:int(faults["truncate"])])
            return
        self.wfile.write(body)

    def do_GET(self):
        standin = self.server.standin
        search_faults = standin.faults("search")
        file_faults = standin.faults("file")
        url = self.record(b"")
        if url.path == "/materials/materials/search.xml":
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True).get("q", [""])[0]
            self.reply("search", 200, search_reply(standin, query, search_faults),
                       "application/xml; charset=utf-8", search_faults)
            return
        if url.path.startswith("/files/"):
            name = urllib.parse.unquote(url.path[len("/files/"):])
            # Only the files the catalogue names: never a path of the client's choosing.
            listed = {e[k] for e in standin.entries() for k in ("thumbnail", "material")}
            if name in listed:
                with open(os.path.join(standin.catalogue_dir, "files", name), "rb") as f:
                    data = f.read()
                kind = "image/jpeg" if name.lower().endswith((".jpg", ".jpeg")) else (
                    "image/png" if name.lower().endswith(".png") else "application/octet-stream")
                self.reply("file", 200, data, kind, file_faults)
                return
        self.reply("none", 404, b"not found\n", "text/plain")

    def do_POST(self):
        standin = self.server.standin
        upload_faults = standin.faults("upload")
        try:
            body = self.read_body()
        except ValueError:
            self.record(b"")
            self.reply("upload", 413, b"too large\n", "text/plain")
            return
        url = self.record(body)
        if url.path != "/materials/materials.xml":
            self.reply("none", 404, b"not found\n", "text/plain")
            return
        boundary = multipart_boundary(self.headers.get("Content-Type"))
        marker = b"--" + boundary.encode("latin-1") if boundary else None
        if not marker or not body.startswith(marker + b"\r\n") or \
                not body.endswith(marker + b"--"):
            self.reply("upload", 400, b"bad multipart body\n", "text/plain")
            return
        with standin.lock:
            standin.upload_count += 1
            n = standin.upload_count
        os.makedirs(standin.uploads_dir, exist_ok=True)
        with open(os.path.join(standin.uploads_dir, "upload_%d.bin" % n), "wb") as f:
            f.write(body)
        page = "%s/materials/materials/%d/edit" % (standin.base(), n)
        if "reply_body" in upload_faults:
            page = upload_faults["reply_body"]
        self.reply("upload", 200, page.encode("utf-8"), "text/plain", upload_faults)

    def do_PUT(self):
        self.record(self.read_body())
        self.reply("none", 404, b"not found\n", "text/plain")

    do_DELETE = do_PUT


def watch(server, standin, parent):
    """Ends the server when the parent process is gone or nothing was asked for a while."""
    while True:
        time.sleep(0.1)
        if os.getppid() != parent:
            break
        if standin.idle_for() > standin.idle_timeout:
            break
    server.shutdown()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--faults")
    parser.add_argument("--uploads")
    parser.add_argument("--idle-timeout", type=float, default=60.0)
    args = parser.parse_args()

    parent = os.getppid()
    standin = StandIn(args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.standin = standin
    standin.port = server.server_address[1]
    standin.touch()
    threading.Thread(target=watch, args=(server, standin, parent), daemon=True).start()
    print("PORT %d" % standin.port, flush=True)
    server.serve_forever(poll_interval=0.1)
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
