"""Request files that cannot run: each fails with a message naming the file, the line
and the key, and nothing moves."""
import unittest

from lspx_case import PASSWORD, TransferTest, failure, sqlite_only

REQUEST = -2147220735  # LSPX_E_REQUEST
SYSTEM = -2147220734  # LSPX_E_SYSTEM


class Requests(TransferTest):
    def setUp(self):
        super().setUp()
        self.sql("CREATE TABLE t (x TEXT)")
        self.good = ("[Request]\nDirection = download\n[System]\n" +
                     "".join(line + "\n" for line in self.system_lines()) +
                     "[Server]\nTable = t\n[PC File]\nFile = t.csv\nFormat = csv\n")

    def check(self, cases):
        for name, text, status, message in cases:
            with self.subTest(name):
                path = self.write("t.dtf", text)
                if "%s" in message:
                    message = message % self.dir
                run = self.transfer("t.dtf")
                self.assertEqual(run.status, 4)
                self.assertEqual(run.normalised(), failure(
                    "t.dtf", status,
                    "Request file %s, %s" % (path, message)))

    def test_faults(self):
        GOOD = self.good
        line = self.line
        cases = [
            ("unknown key", GOOD.replace("Table = t", "Tabel = t"), REQUEST,
             "line %d: unknown key \"Tabel\" in [Server]; its keys are Table and Query."
             % line(7)),
            ("missing key", GOOD.replace("Format = csv\n", ""), REQUEST,
             "line %d: [PC File] has no Format; add \"Format = ...\"." % line(8)),
            ("bad value", GOOD.replace("Format = csv", "Format = xls"), REQUEST,
             "line %d: Format is \"xls\"; it must be csv, tsv, html or xlsx." % line(10)),
            ("unknown system", GOOD.replace("Type = " + self.kind, "Type = db2"), REQUEST,
             "line 4: [System] Type is \"db2\"; the kinds of system are: sqlite and postgresql."),
            ("system with a tab", GOOD.replace("Type = " + self.kind, "Type = sql\tite"),
             REQUEST,
             "line 4: [System] Type is \"sql\\tite\"; the kinds of system are: sqlite and "
             "postgresql."),
            ("no server", GOOD.replace("[Server]\nTable = t\n", ""), REQUEST,
             "line %d: [Server] needs Table, or for a download Query; neither is given."
             % line(8)),
            ("charset", GOOD + "Charset = EBCDIC-US\n", REQUEST,
             "line %d: Charset \"EBCDIC-US\" does not write ASCII characters as single "
             "bytes; use UTF-8 or a single-byte character set." % line(11)),
            ("control character", GOOD.replace("Table = t", "Table = t\x1b]0;owned\x07"),
             REQUEST, "line %d: the line holds the control character \\x1b; a request file "
             "is text." % line(7)),
            # A value that goes on to an indented line holds a line break, which no
            # message shows as it is: a report line stays one line.
            ("value on two lines", GOOD + "Charset = UTF-8\n  x\n", REQUEST,
             "line %d: Charset \"UTF-8\\nx\" is not a character set known here (see iconv "
             "--list)." % line(11)),
        ]
        self.check(cases)

    def test_a_character_set_that_cannot_be_had_fails_before_sign_on(self):
        # A wrong password must not hide it: the request is at fault either way.
        path = self.write("t.dtf", self.good + "Charset = NO-SUCH-SET\n")
        for password in ("wrong password", None):
            with self.subTest(password=password):
                run = self.transfer("t.dtf", password=password or PASSWORD)
                self.assertEqual(run.status, 4)
                self.assertEqual(run.normalised(), failure(
                    "t.dtf", REQUEST,
                    "Request file %s, line %d: Charset \"NO-SUCH-SET\" is not a character "
                    "set known here (see iconv --list)." % (path, self.line(11))))

    @sqlite_only("a SQLite system's own keys and file; PostgreSQL's are its own cases")
    def test_faults_in_the_system_section(self):
        GOOD = self.good
        cases = [
            ("system key", GOOD.replace("Database = system.db", "Host = zentra"), REQUEST,
             "line 5: unknown key \"host\" in [System]; a sqlite system has Type and Database."),
            ("missing system", GOOD.replace("system.db", "absent.db"), SYSTEM,
             "line 5: system %s/absent.db cannot be opened: unable to open database file."),
            ("system on two lines", GOOD.replace("system.db", "system.db\n\tx"), SYSTEM,
             "line 5: system %s/system.db\\nx cannot be opened: unable to open database "
             "file."),
        ]
        self.check(cases)


if __name__ == "__main__":
    unittest.main()
