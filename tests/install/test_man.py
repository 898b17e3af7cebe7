"""The man pages as built: groff checks them with every warning on."""
import os
import subprocess
import unittest

BUILD = os.path.abspath(os.environ.get("TRNBATCH_BUILD", "../../build"))
PAGES = ["TRNBATCH.1", "lspx-admin.8", "trnbatch-request.5"]


class ManPages(unittest.TestCase):
    def test_render_without_warnings(self):
        for page in PAGES:
            with self.subTest(page=page):
                result = subprocess.run(["groff", "-ww", "-z", "-man",
                                         os.path.join(BUILD, "man", page)],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.assertEqual((result.returncode, result.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
