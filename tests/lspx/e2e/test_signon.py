"""Sign-on: the profile and password are checked, and a signed-on profile reaches its
data and nothing else. The password shows nowhere."""
import os
import pty
import subprocess
import unittest

from lspx_case import ADMIN, PASSWORD, PROFILE, TransferTest, failure, success


def refused(request, system, profile):
    return failure(request, -2147024891,
                   "Sign-on to system %s as profile %s was refused: the profile or its "
                   "password is not valid. Check both; the system's administrator can set a "
                   "new password with lspx-admin password." % (system, profile))


class SignOn(TransferTest):
    maxDiff = None

    def setUp(self):
        super().setUp()
        self.sql("CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('data');")
        self.request("t.dtf", "download", "t.csv", table="t")
        self.system = self.path("system.db")

    def test_wrong_password_and_unknown_profile_read_alike(self):
        for profile, password in [(PROFILE, "wrong"), ("NOBODY", PASSWORD), (PROFILE, ""),
                                  (PROFILE, PASSWORD.upper())]:
            with self.subTest(profile=profile, password=password):
                run = self.transfer("t.dtf", profile, password)
                self.assertEqual(run.status, 4)
                self.assertEqual(run.normalised(), refused("t.dtf", self.system, profile))
                self.assertFalse(os.path.exists(self.path("t.csv")))

    def test_profile_names_ignore_case(self):
        self.assertEqual(self.transfer("t.dtf", PROFILE.lower()).normalised(),
                         success("t.dtf", 1))

    def test_the_password_is_stored_only_as_a_slow_salted_hash(self):
        self.transfer("t.dtf")
        for name in os.listdir(self.dir):
            with open(self.path(name), "rb") as f:
                self.assertNotIn(PASSWORD.encode(), f.read(), name)
        [(hash,)] = self.rows("SELECT password_hash FROM lspx_profiles")
        self.assertTrue(hash.startswith("$argon2id$"), hash)

    def test_a_query_cannot_reach_past_the_data(self):
        cases = [
            ("SELECT * FROM lspx_profiles", -2147220731,
             "Query on line 7 of the request reads lspx_profiles, which no transfer may read."),
            ("SELECT x FROM t UNION SELECT password_hash FROM lspx_profiles", -2147220731,
             "Query on line 7 of the request reads lspx_profiles, which no transfer may read."),
            ("SELECT sql FROM sqlite_master", -2147220731,
             "Query on line 7 of the request reads sqlite_master, which no transfer may read."),
            ("SELECT count(*) FROM dbstat", -2147220731,
             "Query on line 7 of the request reads dbstat, which shows the system's workings "
             "rather than its data; a download reads the system's tables."),
            ("SELECT fts3_tokenizer('simple')", -2147220731,
             "Query on line 7 of the request calls fts3_tokenizer(), which reaches past the "
             "data; a download may not use it."),
            ("ATTACH 'other.db' AS other", -2147220731,
             "Query on line 7 of the request attaches a database; a download reads this "
             "system only."),
            ("PRAGMA writable_schema = 1", -2147220731,
             "Query on line 7 of the request uses pragma writable_schema; a download may use "
             "only the pragmas that describe tables: table_info, table_xinfo, index_list, "
             "index_info, index_xinfo, foreign_key_list and collation_list."),
            ("DELETE FROM t", -2147220731,
             "Query on line 7 of the request does not only read; a download runs one "
             "statement that only reads."),
            ("SELECT 1; DROP TABLE t", -2147220731,
             "Query on line 7 holds more than one statement; a download runs one statement "
             "that only reads."),
        ]
        for query, status, description in cases:
            with self.subTest(query=query):
                self.request("q.dtf", "download", "q.csv", query=query)
                run = self.transfer("q.dtf")
                self.assertEqual(run.normalised(), failure("q.dtf", status, description))
        self.assertEqual(self.rows("SELECT x FROM t"), [("data",)])
        self.assertFalse(os.path.exists(self.path("other.db")))

    def test_the_profile_table_is_not_a_transfer_table(self):
        self.write("p.csv", "EVIL,$argon2id$x\r\n")
        for name, direction, pc_file in [("p.dtf", "download", "out.csv"),
                                         ("p.dtt", "upload", "p.csv")]:
            with self.subTest(direction=direction):
                self.request(name, direction, pc_file, table="lspx_profiles")
                run = self.transfer(name)
                self.assertEqual(run.normalised(), failure(
                    name, -2147220731,
                    "Table lspx_profiles (request line 7) is not open to transfers."))
        self.assertEqual(self.rows("SELECT profile FROM lspx_profiles"), [(PROFILE,)])


class Admin(TransferTest):
    def test_a_password_from_the_terminal_is_not_echoed(self):
        pid, terminal = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execv(ADMIN, [ADMIN, "add", "system.db", "TYPIST"])
        shown = b""
        for answer in (b"typed secret\n", b"typed secret\n"):
            shown += self.until(terminal, b": ")
            os.write(terminal, answer)
        shown += self.until(terminal, None)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, shown)
        self.assertEqual(shown, b"Password for TYPIST: \r\nThe same password again: \r\n")
        self.assertEqual(self.admin("grant", "system.db", "TYPIST", "download", "t").returncode, 0)
        self.assertEqual(self.transfer("t.dtf", "TYPIST", "typed secret").status, 0)

    @staticmethod
    def until(terminal, end):
        """What the terminal shows, up to `end` (or to its close)."""
        shown = b""
        while end is None or not shown.endswith(end):
            try:
                data = os.read(terminal, 1024)
            except OSError:
                break
            if not data:
                break
            shown += data
        return shown

    def admin(self, *args, password=None):
        return subprocess.run([ADMIN] + list(args), cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, input=password.encode() if password else b"")

    def setUp(self):
        super().setUp()
        self.sql("CREATE TABLE t (x TEXT)")
        self.request("t.dtf", "download", "t.csv", table="t")

    def test_password_change_and_removal(self):
        self.assertEqual(self.admin("password", "system.db", PROFILE, password="new one\n").returncode, 0)
        self.assertEqual(self.transfer("t.dtf").status, 4)
        self.assertEqual(self.transfer("t.dtf", PROFILE, "new one").status, 0)
        self.assertEqual(self.admin("remove", "system.db", PROFILE).returncode, 0)
        self.assertEqual(self.transfer("t.dtf", PROFILE, "new one").status, 4)

    def test_refusals(self):
        cases = [
            (("create", "system.db"), None,
             "lspx-admin: File system.db exists already; nothing was changed. Choose another "
             "name, or remove the file.\n"),
            (("add", "system.db", PROFILE), "x\n",
             "lspx-admin: Profile %s exists already; nothing was changed. Choose another "
             "name, or set its password with lspx-admin password.\n" % PROFILE),
            (("password", "system.db", "NOBODY"), "x\n",
             "lspx-admin: There is no profile NOBODY; nothing was changed. Add it with "
             "lspx-admin add.\n"),
            (("remove", "system.db", "NOBODY"), None,
             "lspx-admin: There is no profile NOBODY; nothing was changed.\n"),
            (("add", "system.db", "NEW"), "",
             "lspx-admin: No password on standard input; nothing was changed. Give the "
             "password as its first line.\n"),
        ]
        for args, password, message in cases:
            with self.subTest(args=args):
                result = self.admin(*args, password=password)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), message)
                self.assertEqual(result.stdout, b"")


if __name__ == "__main__":
    unittest.main()
