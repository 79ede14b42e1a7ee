"""Announcements, tutorials and their images fetched by the headless host from a local HTTPS
server that stands in for the repository (a throw-away authority signs its certificate)."""
import base64
import http.server
import os
import shutil
import ssl
import sys
import tempfile
import threading
import unittest

from headless import SOURCE_DIR, Headless

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures"))
from test_ca import make_certificates  # noqa: E402

MIB = 1024 * 1024
TEXT_REFUSED = "只允许读取墨维克 GitHub 仓库中的公告和教程文档"
IMAGE_REFUSED = "只允许读取墨维克 GitHub 仓库 docs 目录中的图片"


class Repository(http.server.BaseHTTPRequestHandler):
    """Serves `routes` (path -> (status, headers, body)) and records the User-Agent of each."""
    routes = {}
    seen = []

    def do_GET(self):
        Repository.seen.append((self.path, self.headers.get("User-Agent")))
        status, headers, body = Repository.routes.get(self.path, (404, {}, b"missing"))
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class RemoteDocumentsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="morvek-remote-")
        ca, cert, key = make_certificates(cls.dir)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Repository)
        # A client that stops reading at its size limit is expected, not a server fault.
        cls.server.handle_error = lambda request, address: None
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        cls.server.socket = context.wrap_socket(cls.server.socket, server_side=True)
        cls.port = cls.server.server_address[1]
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()
        # The site on 127.0.0.1 and the raw-content host on localhost: one server, two hosts.
        cls.site = f"https://127.0.0.1:{cls.port}/vostrelin/morvek"
        cls.raw = f"https://localhost:{cls.port}/vostrelin/morvek/"
        cls.host = Headless(data_dir=os.path.join(cls.dir, "data"),
                            settings={"repositoryWebUrl": cls.site, "repositoryRawBaseUrl": cls.raw},
                            env={"SSL_CERT_FILE": ca})

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        Repository.routes = {}
        Repository.seen = []

    def serve(self, path, body, status=200, headers=None):
        Repository.routes[path] = (status, headers or {}, body)

    def text(self, url):
        return self.host.ok("fetch_remote_text", {"url": url}, timeout=20)

    def image(self, url):
        return self.host.ok("fetch_remote_image", {"url": url}, timeout=20)

    def test_documents_from_the_site_and_the_raw_host(self):
        self.serve("/vostrelin/morvek/main/docs/tutorial-announcements.json", '{"公告": []}'.encode())
        self.serve("/vostrelin/morvek/blob/main/README.md", b"# readme")
        self.serve("/vostrelin/morvek/main/docs/broken.md", b"ok \xff\xfe end")
        self.assertEqual(self.text(self.raw + "main/docs/tutorial-announcements.json"),
                         {"success": True, "content": '{"公告": []}'})
        self.assertEqual(self.text(self.site + "/blob/main/README.md"), {"success": True, "content": "# readme"})
        self.assertEqual(self.text(self.raw + "main/docs/broken.md"),
                         {"success": True, "content": "ok \ufffd\ufffd end"})
        self.assertEqual({agent for _, agent in Repository.seen}, {"morvek-docs-center"})

    def test_text_limit_status_and_redirects(self):
        self.serve("/vostrelin/morvek/main/docs/limit.md", b"a" * MIB)
        self.serve("/vostrelin/morvek/main/docs/big.md", b"a" * (MIB + 1))
        self.serve("/vostrelin/morvek/main/docs/moved.md", b"", 302,
                   {"Location": self.site + "/blob/main/README.md"})
        self.serve("/vostrelin/morvek/blob/main/README.md", b"here")
        self.serve("/vostrelin/morvek/main/docs/away.md", b"", 302,
                   {"Location": f"https://127.0.0.1:{self.port}/someone/else/a.md"})
        self.assertEqual(len(self.text(self.raw + "main/docs/limit.md")["content"]), MIB)
        self.assertEqual(self.text(self.raw + "main/docs/big.md"), {"success": False, "error": "远程内容超过大小限制"})
        self.assertEqual(self.text(self.raw + "main/docs/none.md"), {"success": False, "error": "GitHub 返回 HTTP 404"})
        self.assertEqual(self.text(self.raw + "main/docs/moved.md"), {"success": True, "content": "here"})
        self.assertEqual(self.text(self.raw + "main/docs/away.md"),
                         {"success": False, "error": "远程内容重定向到不安全地址"})
        self.assertNotIn("/someone/else/a.md", [path for path, _ in Repository.seen])

    def test_refused_addresses_never_reach_the_network(self):
        for url in [f"http://localhost:{self.port}/vostrelin/morvek/main/docs/a.md",
                    f"https://localhost:{self.port}/someone/else/main/a.md",
                    f"https://127.0.0.2:{self.port}/vostrelin/morvek/main/docs/a.md", "not a url"]:
            with self.subTest(url):
                self.assertEqual(self.text(url), {"success": False, "error": TEXT_REFUSED})
        for url in [self.site + "/blob/main/docs/a.png", self.raw + "main/docs/a.bmp",
                    self.raw + "main/assets/a.png", self.raw + "dev/docs/a.png"]:
            with self.subTest(url):
                self.assertEqual(self.image(url), {"success": False, "error": IMAGE_REFUSED})
        self.assertEqual(Repository.seen, [])

    def test_images_become_data_urls_typed_by_the_address(self):
        self.serve("/vostrelin/morvek/main/docs/images/Shot.PNG", b"\x89PNG-data", 200, {"Content-Type": "text/html"})
        self.serve("/vostrelin/morvek/main/docs/images/photo.jpeg", b"JFIF")
        self.serve("/vostrelin/morvek/main/docs/images/limit.webp", b"w" * (4 * MIB))
        self.serve("/vostrelin/morvek/main/docs/images/big.gif", b"g" * (4 * MIB + 1))
        self.serve("/vostrelin/morvek/main/docs/images/moved.png", b"", 301,
                   {"Location": self.site + "/raw/main/docs/images/Shot.PNG"})
        self.assertEqual(self.image("  " + self.raw + "main/docs/images/Shot.PNG \n"),
                         {"success": True, "dataUrl": "data:image/png;base64," + base64.b64encode(b"\x89PNG-data").decode()})
        self.assertEqual(self.image(self.raw + "main/docs/images/photo.jpeg")["dataUrl"],
                         "data:image/jpeg;base64," + base64.b64encode(b"JFIF").decode())
        limit = self.image(self.raw + "main/docs/images/limit.webp")
        self.assertTrue(limit["success"])
        self.assertEqual(base64.b64decode(limit["dataUrl"].split(",", 1)[1]), b"w" * (4 * MIB))
        self.assertEqual(self.image(self.raw + "main/docs/images/big.gif"),
                         {"success": False, "error": "远程内容超过大小限制"})
        # The site host is outside the image rule, so the hop to it ends the fetch.
        self.assertEqual(self.image(self.raw + "main/docs/images/moved.png"),
                         {"success": False, "error": "远程内容重定向到不安全地址"})
        self.assertEqual({agent for _, agent in Repository.seen}, {"Morvek-Docs-Images"})


if __name__ == "__main__":
    unittest.main()
