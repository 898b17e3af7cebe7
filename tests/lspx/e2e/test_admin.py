"""lspx-admin: what a profile may reach (grants), the system file's mode, passwords
that TRNBATCH can sign on with, and the command's help, version and exit statuses."""
import os
import pty
import select
import stat
import subprocess
import unittest

from lspx_case import ADMIN, PASSWORD, PROFILE, TransferTest, failure, success

NOT_PERMITTED = -2147220731
SYSTEM = -2147220734
USAGE = ("usage: lspx-admin create SYSTEM\n"
         "       lspx-admin add SYSTEM PROFILE\n"
         "       lspx-admin password SYSTEM PROFILE\n"
         "       lspx-admin remove SYSTEM PROFILE\n"
         "       lspx-admin grant [--allow-missing] SYSTEM PROFILE download|upload TABLE\n"
         "       lspx-admin revoke SYSTEM PROFILE download|upload TABLE\n"
         "       lspx-admin list SYSTEM\n"
         "       lspx-admin --help | --version\n")


class AdminCase(TransferTest):
    maxDiff = None
    grants = ()  # the profile starts as a new one: with no grants

    def admin(self, *args, password=None):
        return subprocess.run([ADMIN] + list(args), cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE,
                              input=password if isinstance(password, bytes)
                              else (password or "").encode())

    def ok(self, *args, password=None):
        result = self.admin(*args, password=password)
        self.assertEqual((result.returncode, result.stderr), (0, b""), args)
        return result.stdout.decode()


class Grants(AdminCase):
    def setUp(self):
        super().setUp()
        self.sql("CREATE TABLE orders (id INTEGER, item TEXT); INSERT INTO orders VALUES (1, 'a');"
                 "CREATE TABLE prices (item TEXT, price NUMERIC(8,2));")
        self.request("orders.dtf", "download", "orders.csv", table="orders")
        self.write("orders.csv.in", "2,b\r\n")
        self.request("orders.dtt", "upload", "orders.csv.in", table="ORDERS")
        self.request("join.dtf", "download", "join.csv",
                     query="SELECT o.item, p.price FROM orders o JOIN prices p USING (item)")

    def refused(self, request, way, table, line=7):
        done = "read" if way == "download" else "written"
        return failure(request, NOT_PERMITTED,
                       "Profile %s may not %s %s table %s (request line %d); nothing was %s. "
                       "The system's administrator can allow it with lspx-admin grant %s %s "
                       "%s %s." % (PROFILE, way, "from" if way == "download" else "to", table,
                                   line, done, self.path("system.db"), PROFILE, way, table))

    def test_a_profile_reaches_what_it_was_granted_and_no_more(self):
        # Nothing, as a new profile.
        self.assertEqual(self.transfer("orders.dtf").normalised(),
                         self.refused("orders.dtf", "download", "orders"))
        self.assertEqual(self.transfer("orders.dtt").normalised(),
                         self.refused("orders.dtt", "upload", "ORDERS"))
        # One table one way: the other way, and other tables in a query, stay closed.
        self.ok("grant", "system.db", PROFILE.lower(), "download", "Orders")
        self.assertEqual(self.transfer("orders.dtf").normalised(), success("orders.dtf", 1))
        self.assertEqual(self.transfer("orders.dtt").normalised(),
                         self.refused("orders.dtt", "upload", "ORDERS"))
        self.assertEqual(self.transfer("join.dtf").normalised(), failure(
            "join.dtf", NOT_PERMITTED,
            "Query on line 7 of the request reads table prices, which profile %s may not "
            "download. The system's administrator can allow it with lspx-admin grant %s %s "
            "download prices." % (PROFILE, self.path("system.db"), PROFILE)))
        self.ok("grant", "system.db", PROFILE, "upload", "*")
        self.assertEqual(self.transfer("orders.dtt").normalised(), success("orders.dtt", 1))
        # Taken back, it is closed again.
        self.ok("revoke", "system.db", PROFILE, "download", "ORDERS")
        self.assertEqual(self.transfer("orders.dtf").normalised(),
                         self.refused("orders.dtf", "download", "orders"))
        self.assertEqual(self.rows("SELECT id FROM orders ORDER BY id"), [(1,), (2,)])

    def test_a_table_the_system_does_not_have_is_said_to_be_none(self):
        self.ok("grant", "system.db", PROFILE, "download", "orders")
        cases = [
            ("ordres", "System %s has no table ordres (request line 7). Did you mean orders?"),
            ("orders ; all of them",
             "System %s has no table orders ; all of them (request line 7). Did you mean "
             "orders? A value runs to the end of its line: a request file has no comments "
             "after a value."),
            ("price", "System %s has no table price (request line 7)."),  # not granted
        ]
        for table, message in cases:
            with self.subTest(table=table):
                self.request("x.dtf", "download", "x.csv", table=table)
                self.assertEqual(self.transfer("x.dtf").normalised(), failure(
                    "x.dtf", SYSTEM, message % self.path("system.db")))

    def test_list_shows_profiles_and_grants_but_no_hash(self):
        self.assertEqual(self.ok("add", "system.db", "AUDITOR", password="other secret\n"), "")
        self.ok("grant", "system.db", PROFILE, "upload", "orders")
        self.ok("grant", "system.db", PROFILE, "download", "*")
        self.ok("grant", "system.db", PROFILE, "download", "prices")
        listed = self.ok("list", "system.db")
        self.assertEqual(listed, "AUDITOR\n    no grants\n"
                                 "%s\n    download *\n    download prices\n    upload orders\n"
                                 % PROFILE)
        self.assertNotIn("argon2", listed)
        self.ok("remove", "system.db", PROFILE)
        self.assertEqual(self.ok("list", "system.db"), "AUDITOR\n    no grants\n")
        self.assertEqual(self.rows("SELECT count(*) FROM lspx_grants"), [(0,)])

    def test_the_grant_table_is_no_transfer_table(self):
        self.ok("grant", "system.db", PROFILE, "download", "*")
        self.ok("grant", "system.db", PROFILE, "upload", "*")
        self.write("g.csv", "%s,download,lspx_profiles\r\n" % PROFILE)
        for name, direction, pc_file in [("g.dtf", "download", "out.csv"),
                                         ("g.dtt", "upload", "g.csv")]:
            with self.subTest(direction=direction):
                self.request(name, direction, pc_file, table="lspx_grants")
                self.assertEqual(self.transfer(name).normalised(), failure(
                    name, NOT_PERMITTED,
                    "Table lspx_grants (request line 7) is not open to transfers."))
        self.assertEqual(self.rows("SELECT count(*) FROM lspx_grants"), [(2,)])

    def test_refusals(self):
        self.ok("grant", "system.db", PROFILE, "download", "*")
        cases = [
            (("grant", "system.db", "NOBODY", "download", "orders"),
             "There is no profile NOBODY; nothing was changed. Add it with lspx-admin add."),
            (("grant", "system.db", PROFILE, "upload", "lspx_profiles"),
             "Table lspx_profiles cannot be granted: no transfer reaches the profile and grant "
             "tables or SQLite's own; nothing was changed."),
            (("revoke", "system.db", PROFILE, "download", "orders"),
             "Profile %s may download every table (*), not table orders alone; nothing was "
             "changed. Revoke * and grant the tables it keeps." % PROFILE),
            (("revoke", "system.db", PROFILE, "upload", "orders"),
             "Profile %s has no upload grant on table orders; nothing was changed." % PROFILE),
            (("list", "absent.db"), "System absent.db does not exist; nothing was changed. Make "
                                    "it with lspx-admin create absent.db."),
            (("list", "it's absent.db"), "System it's absent.db does not exist; nothing was "
                                         "changed. Make it with lspx-admin create "
                                         "'it'\\''s absent.db'."),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.admin(*args)
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertEqual(result.stderr.decode(), "lspx-admin: %s\n" % message)
        self.assertIn("download *", self.ok("list", "system.db"))

    def test_a_table_the_system_does_not_hold_is_granted_only_on_purpose(self):
        result = self.admin("grant", "system.db", PROFILE, "download", "invoices")
        self.assertEqual((result.returncode, result.stderr.decode()), (1, (
            "lspx-admin: There is no table invoices; nothing was changed. Check the name, or "
            "give --allow-missing to grant a table that is made later.\n")))
        self.assertEqual(self.ok("list", "system.db"), "%s\n    no grants\n" % PROFILE)
        self.ok("grant", "--allow-missing", "system.db", PROFILE, "download", "invoices")
        self.ok("grant", "system.db", PROFILE, "upload", "*")
        self.assertEqual(self.ok("list", "system.db"),
                         "%s\n    download invoices\n    upload *\n" % PROFILE)
        # Made later, the table is the profile's to download.
        self.sql("CREATE TABLE invoices (n INTEGER); INSERT INTO invoices VALUES (7);")
        self.request("invoices.dtf", "download", "invoices.csv", table="invoices")
        self.assertEqual(self.transfer("invoices.dtf").normalised(),
                         success("invoices.dtf", 1))

    def test_a_name_that_could_never_be_a_profile_is_refused(self):
        control = "\" holds a control character; nothing was changed. Give a name of " \
                  "printable characters."
        names = [
            ("", "The profile name is empty; nothing was changed. Give it a name."),
            ("ESC\x1b]0;owned\x07", "The profile name \"ESC\\x1b]0;owned\\x07" + control),
            ("two\nlines", "The profile name \"two\\nlines" + control),
        ]
        for name, message in names:
            for args in [("add", "system.db", name), ("password", "system.db", name),
                         ("remove", "system.db", name),
                         ("grant", "system.db", name, "download", "orders"),
                         ("revoke", "system.db", name, "upload", "*")]:
                with self.subTest(args=args):
                    result = self.admin(*args, password="a password\n")
                    self.assertEqual((result.returncode, result.stdout), (1, b""))
                    self.assertEqual(result.stderr.decode(), "lspx-admin: %s\n" % message)
        self.assertEqual(self.ok("list", "system.db"), "%s\n    no grants\n" % PROFILE)


class SystemFile(AdminCase):
    def test_a_new_system_is_its_owners_alone(self):
        for umask in (0o022, 0o000):
            with self.subTest(umask=oct(umask)):
                name = "new%o.db" % umask
                old = os.umask(umask)
                try:
                    self.ok("create", name)
                finally:
                    os.umask(old)
                self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), 0o600)

    def test_a_system_that_others_can_read_is_warned_of(self):
        warning = ("lspx-admin: warning: System system.db can be read by others than its "
                   "owner, and with it the system's data and password hashes, without a "
                   "profile. Make it private with chmod 600 system.db.\n")
        for mode, expected in [(0o644, warning), (0o640, warning), (0o600, "")]:
            with self.subTest(mode=oct(mode)):
                os.chmod(self.path("system.db"), mode)
                result = self.admin("list", "system.db")
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr.decode(), expected)

    def test_a_file_that_is_no_system_is_left_alone(self):
        self.write("notes.db", "Shopping: bread, milk, eggs.\n" * 10)
        for args, message in [(("list", "notes.db"), "File notes.db is not a SQLite database; "
                                                     "nothing was changed."),
                              (("create", "notes.db"), "File notes.db exists already; nothing "
                                                       "was changed. Choose another name, or "
                                                       "remove the file.")]:
            with self.subTest(args=args):
                result = self.admin(*args)
                self.assertEqual((result.returncode, result.stderr.decode()),
                                 (1, "lspx-admin: %s\n" % message))
                self.assertEqual(self.read("notes.db"), b"Shopping: bread, milk, eggs.\n" * 10)


class Passwords(AdminCase):
    def test_a_password_trnbatch_cannot_pass_is_refused(self):
        message = ("lspx-admin: The password is not UTF-8 text, and TRNBATCH passes passwords "
                   "as UTF-8, so it could never sign on with it; nothing was changed. Give the "
                   "password as UTF-8 text.\n")
        for password in [b"caf\xe9\n", b"\xc0\xafslash\n", b"\xed\xa0\x80surrogate\n",
                         b"\xf4\x90\x80\x80beyond\n", b"cut \xe2\x82\n", b"nul\x00inside\n"]:
            with self.subTest(password=password):
                result = self.admin("add", "system.db", "NEW", password=password)
                self.assertEqual((result.returncode, result.stderr.decode()), (1, message))
                result = self.admin("password", "system.db", PROFILE, password=password)
                self.assertEqual((result.returncode, result.stderr.decode()), (1, message))
        self.assertEqual(self.rows("SELECT profile FROM lspx_profiles"), [(PROFILE,)])
        # Unchanged, and UTF-8 beyond ASCII is fine.
        self.ok("grant", "system.db", PROFILE, "download", "*")
        self.sql("CREATE TABLE t (x TEXT)")
        self.request("t.dtf", "download", "t.csv", table="t")
        self.assertEqual(self.transfer("t.dtf").status, 0)
        self.ok("password", "system.db", PROFILE, password="Grüße, 世界\n")
        self.assertEqual(self.transfer("t.dtf", PROFILE, "Grüße, 世界").status, 0)

    def typed(self, *args, lines):
        """Runs lspx-admin on a terminal, typing each line after the prompt that
        ends with the text paired with it; gives the exit status and everything the
        terminal showed."""
        leader, follower = pty.openpty()
        process = subprocess.Popen([ADMIN] + list(args), cwd=self.dir, stdin=follower,
                                   stdout=follower, stderr=follower, close_fds=True)
        os.close(follower)
        shown = b""
        try:
            for prompt, line in lines:
                while not shown.endswith(prompt):
                    ready, _, _ = select.select([leader], [], [], 10)
                    self.assertTrue(ready, "waits for %r, shown: %r" % (prompt, shown))
                    shown += os.read(leader, 1024)
                os.write(leader, line)
            status = process.wait(timeout=10)
            while select.select([leader], [], [], 0)[0]:
                try:
                    got = os.read(leader, 1024)
                except OSError:  # the terminal is gone with its last user
                    break
                if not got:
                    break
                shown += got
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(leader)
        return status, shown

    def test_a_password_typed_at_a_terminal_is_not_shown(self):
        self.ok("grant", "system.db", PROFILE, "download", "*")
        self.sql("CREATE TABLE t (x TEXT)")
        self.request("t.dtf", "download", "t.csv", table="t")
        new = "Grüße, typed".encode()
        status, shown = self.typed(
            "password", "system.db", PROFILE,
            lines=[(("Password for %s: " % PROFILE).encode(), new + b"\n"),
                   (b"The same password again: ", new + b"\r\n")])
        self.assertEqual(status, 0, shown)
        self.assertNotIn(b"typed", shown, "echo is off")
        self.assertEqual(self.transfer("t.dtf", PROFILE, new.decode()).status, 0)
        # Two that differ change nothing.
        status, shown = self.typed(
            "password", "system.db", PROFILE,
            lines=[(("Password for %s: " % PROFILE).encode(), b"one\n"),
                   (b"The same password again: ", b"two\n")])
        self.assertEqual(status, 1)
        self.assertIn(b"The two passwords differ; nothing was changed.", shown)
        self.assertEqual(self.transfer("t.dtf", PROFILE, new.decode()).status, 0)


class CommandLine(AdminCase):
    def test_help_and_version(self):
        result = self.admin("--help")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        text = result.stdout.decode()
        self.assertTrue(text.startswith(USAGE), text)
        self.assertIn("\nExit status: 0 done, 1 failed (nothing was changed), 2 wrong usage.\n",
                      text)
        result = self.admin("--version")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, b"lspx-admin 1.0.0.7\n", b""))

    def test_wrong_usage_exits_2_and_says_what_is_wrong(self):
        more = "Run lspx-admin --help for more.\n"
        cases = [
            ((), "No command given."),
            (("make", "x.db"), "Unknown command \"make\"."),
            (("create",), "The command create takes 1 operand, not 0."),
            (("grant", "system.db", PROFILE, "download"),
             "The command grant takes 4 operands, not 3."),
            (("grant", "--allow-missing", "system.db", PROFILE, "download"),
             "The command grant takes 4 operands, not 3."),
            (("revoke", "--allow-missing", "system.db", PROFILE, "download", "t"),
             "The command revoke takes 4 operands, not 5."),
            (("revoke", "system.db", PROFILE, "read", "t"),
             "The command revoke takes download or upload, not \"read\"."),
            (("--version", "x"), "Unknown command \"--version\"."),
        ]
        for args, problem in cases:
            with self.subTest(args=args):
                result = self.admin(*args)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertEqual(result.stderr.decode(), "lspx-admin: %s\n%s%s"
                                 % (problem, USAGE, more))
        self.assertFalse(os.path.exists(self.path("x.db")))


if __name__ == "__main__":
    unittest.main()
