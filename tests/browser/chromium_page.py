"""Headless Chromium driven through its DevTools protocol (python3-websocket), for the tests of
hapld's HTML page: one page, its console and network events recorded, mouse and keys, and
screenshots decoded to pixels."""

import base64
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

import websocket


class BrowserUnavailable(Exception):
    pass


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    raise BrowserUnavailable("no chromium on PATH (scripts/setup.sh installs Debian's chromium)")


class Page:
    """A browser with one page of the given size. Every console message of level error, every
    uncaught exception and every request is kept in `errors` and `requests`."""

    def __init__(self, width=1400, height=1000, downloads=None):
        self.profile = tempfile.mkdtemp(prefix="hapld-chromium-")
        binary = find_chromium()
        args = [binary, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--metrics-recording-only",
                "--remote-debugging-port=0", "--user-data-dir=" + self.profile,
                "--window-size=%d,%d" % (width, height), "about:blank"]
        self.log = open(os.path.join(self.profile, "chromium.log"), "w")
        try:
            self.process = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        except OSError as e:
            raise BrowserUnavailable("chromium does not start: %s" % e)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.time() + 30
        while not os.path.exists(port_file) or len(open(port_file).read().split()) < 2:
            if self.process.poll() is not None or time.time() > deadline:
                self.close()
                raise BrowserUnavailable("chromium did not start: " + self.chromium_log())
            time.sleep(0.05)
        port, path = open(port_file).read().split()[:2]
        self.socket = websocket.create_connection("ws://127.0.0.1:%s%s" % (port, path), timeout=60,
                                                  suppress_origin=True)
        self.next_id = 0
        self.events = []
        self.errors = []
        self.requests = []
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.call(domain + ".enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        if downloads:
            self.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads,
                                                      "eventsEnabled": True}, session=False)

    def chromium_log(self):
        try:
            self.log.flush()
            return open(self.log.name).read()[-2000:]
        except OSError:
            return ""

    def close(self):
        try:
            if hasattr(self, "socket"):
                self.socket.close()
        finally:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            self.log.close()
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _record(self, message):
        method = message.get("method")
        params = message.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            self.errors.append("console: " + " ".join(str(a.get("value", a.get("description", ""))) for a in params["args"]))
        elif method == "Runtime.exceptionThrown":
            details = params["exceptionDetails"]
            self.errors.append("exception: " + details.get("exception", {}).get("description", details.get("text", "")))
        elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
            self.errors.append("log: " + params["entry"]["text"])
        elif method == "Network.requestWillBeSent":
            self.requests.append(params["request"]["url"])
        self.events.append(message)

    def call(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        self.socket.send(json.dumps(message))
        while True:
            reply = json.loads(self.socket.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self._record(reply)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.02)
        raise AssertionError("timed out waiting for " + expression)

    def open(self, url):
        self.call("Page.navigate", {"url": url})

    def mouse(self, kind, x, y, **more):
        params = {"type": kind, "x": x, "y": y}
        params.update(more)
        self.call("Input.dispatchMouseEvent", params)

    def type_and_enter(self, selector, text):
        self.evaluate("document.querySelector(%s).focus(); document.querySelector(%s).value = ''"
                      % (json.dumps(selector), json.dumps(selector)))
        self.call("Input.insertText", {"text": text})
        for kind in ("keyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", {"type": kind, "key": "Enter", "code": "Enter",
                                                 "windowsVirtualKeyCode": 13, "text": "\r" if kind == "keyDown" else ""})

    def screenshot_png(self, clip=None):
        params = {"format": "png"}
        if clip:
            params["clip"] = dict(zip(("x", "y", "width", "height"), clip), scale=1)
        return base64.b64decode(self.call("Page.captureScreenshot", params)["data"])

    def region(self, x, y, width, height):
        """The screen's pixels from (x, y), width by height, as an Image."""
        return Image(self.screenshot_png((int(x), int(y), int(width), int(height))))

    def pixel(self, x, y):
        """The colour of the screen's pixel that holds the point (x, y)."""
        return Image(self.screenshot_png((int(x), int(y), 1, 1))).pixel(0, 0)


class Image:
    """A PNG decoded to RGB(A) rows: 8-bit colour types 2 and 6, as Chromium writes them."""

    def __init__(self, data):
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("not a PNG")
        at = 8
        chunks = b""
        while at < len(data):
            length, kind = struct.unpack(">I4s", data[at:at + 8])
            body = data[at + 8:at + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
                if depth != 8 or colour not in (2, 6) or interlace:
                    raise ValueError("PNG kind not read here")
                self.channels = 3 if colour == 2 else 4
            elif kind == b"IDAT":
                chunks += body
            at += 12 + length
        raw = zlib.decompress(chunks)
        stride = self.width * self.channels
        rows = []
        previous = bytearray(stride)
        bpp = self.channels
        for y in range(self.height):
            start = y * (stride + 1)
            kind = raw[start]
            row = bytearray(raw[start + 1:start + 1 + stride])
            for x in range(stride):
                left = row[x - bpp] if x >= bpp else 0
                up = previous[x]
                corner = previous[x - bpp] if x >= bpp else 0
                if kind == 1:
                    row[x] = (row[x] + left) & 255
                elif kind == 2:
                    row[x] = (row[x] + up) & 255
                elif kind == 3:
                    row[x] = (row[x] + (left + up) // 2) & 255
                elif kind == 4:
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    row[x] = (row[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
            rows.append(row)
            previous = row
        self.rows = rows

    def region(self, x, y, width, height):
        """The screen's pixels from (x, y), width by height, as an Image."""
        return Image(self.screenshot_png((int(x), int(y), int(width), int(height))))

    def pixel(self, x, y):
        x, y = int(x), int(y)
        at = x * self.channels
        return tuple(self.rows[y][at:at + 3])
