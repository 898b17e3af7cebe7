"""A SQLite system file made on one platform serves the other: made by the Linux
lspx-admin it signs on and transfers with the Windows library, and made by
lspx-admin.exe with the Linux one, its password hashed the same way on both."""
import os
import re
import subprocess
import unittest

from lspx_case import (ADMIN, PASSWORD, PROFILE, TRNBATCH, Run, TransferTest, command,
                       environment, failure, sqlite_only, success, windows_only)

LINUX_BUILD = os.path.abspath(os.environ.get("LSPX_LINUX_BUILD", os.path.join(
    os.path.dirname(__file__), "../../../build")))
# What either tool stores: libsodium's Argon2id string, its costs, salt and hash.
HASH = re.compile(r"\$argon2id\$v=19\$m=(\d+),t=(\d+),p=(\d+)\$[A-Za-z0-9+/]{22}\$"
                  r"[A-Za-z0-9+/]{43}")


def linux(program):
    return [os.path.join(LINUX_BUILD, program)]


def windows(program):
    return command({"TRNBATCH": TRNBATCH, "lspx-admin": ADMIN}[program])


@windows_only("the Windows build under Wine is the other platform")
@sqlite_only("a PostgreSQL server's profiles are its roles, in no file of ours")
class SystemAcross(TransferTest):
    maxDiff = None
    grants = ()  # each case makes its own system

    def run_tool(self, platform, program, *args, stdin=b""):
        result = subprocess.run(platform(program) + list(args), cwd=self.dir, input=stdin,
                                env=environment(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.assertEqual((result.returncode, result.stderr), (0, b""), (program, args))
        return result

    def make_system(self, platform):
        os.remove(self.path("system.db"))
        self.run_tool(platform, "lspx-admin", "create", "system.db")
        self.run_tool(platform, "lspx-admin", "add", "system.db", PROFILE,
                      stdin=(PASSWORD + "\n").encode())
        self.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
                 "INSERT INTO t VALUES (1, 'Zoë');")
        for way in ("download", "upload"):
            self.run_tool(platform, "lspx-admin", "grant", "system.db", PROFILE, way, "t")

    def transfer_on(self, platform, request, password=PASSWORD):
        result = subprocess.run(platform("TRNBATCH") + [request, PROFILE, password],
                                cwd=self.dir, env=environment(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.assertEqual(result.stderr, b"")
        return Run(result.returncode, result.stdout)

    def stored_hash(self):
        [(stored,)] = self.rows("SELECT password_hash FROM lspx_profiles")
        match = HASH.fullmatch(stored)
        self.assertIsNotNone(match, stored)
        return match.groups()

    def test_a_system_made_on_one_platform_serves_the_other(self):
        # (made by, used by)
        costs = {}
        for made, used in [(linux, windows), (windows, linux)]:
            with self.subTest(made=made.__name__, used=used.__name__):
                self.make_system(made)
                costs[made.__name__] = self.stored_hash()
                self.request("t.dtf", "download", "t.csv", table="t")
                self.assertEqual(self.transfer_on(used, "t.dtf").normalised(),
                                 success("t.dtf", 1))
                self.assertEqual(self.read("t.csv"), "1,Zoë\r\n".encode())
                self.write("in.csv", "2,Ada\r\n")
                self.request("in.dtt", "upload", "in.csv", table="t")
                self.assertEqual(self.transfer_on(used, "in.dtt").normalised(),
                                 success("in.dtt", 1))
                self.assertEqual(self.rows("SELECT * FROM t ORDER BY id"),
                                 [(1, "Zoë"), (2, "Ada")])
                # A wrong password is refused there as it is at home.
                self.assertEqual(self.transfer_on(used, "t.dtf", "wrong").normalised(), failure(
                    "t.dtf", -2147024891,
                    "Sign-on to system %s as profile %s was refused: the profile or its "
                    "password is not valid. Check both; the system's administrator can set "
                    "a new password with lspx-admin password." % (self.path("system.db"),
                                                                  PROFILE)))
        # The same hash format, with the same costs, from both tools.
        self.assertEqual(costs["linux"], costs["windows"])

    def test_a_password_set_on_the_other_platform_signs_on(self):
        self.make_system(linux)
        self.run_tool(windows, "lspx-admin", "password", "system.db", PROFILE,
                      stdin=b"n3w pass\n")
        self.stored_hash()
        self.request("t.dtf", "download", "t.csv", table="t")
        self.assertEqual(self.transfer_on(linux, "t.dtf", "n3w pass").normalised(),
                         success("t.dtf", 1))
        self.assertEqual(self.transfer_on(linux, "t.dtf").status, 4)


if __name__ == "__main__":
    unittest.main()
