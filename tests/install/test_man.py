"""The man pages as built: groff checks them with every warning on, and each page,
rendered as man(1) shows it, has its sections in order with a few of their lines
as a reader sees them."""
import os
import re
import subprocess
import unittest

BUILD = os.path.abspath(os.environ.get("TRNBATCH_BUILD", "../../build"))
PAGES = ["TRNBATCH.1", "lspx-admin.8", "trnbatch-request.5"]

# For each page, its sections in order, and for each section lines that must stand
# as they are (a display, a list's tag) and phrases of its running text.
EXPECTED = {
    "TRNBATCH.1": [
        ("NAME", ["TRNBATCH - run one saved database transfer request unattended"], []),
        ("SYNOPSIS", ["TRNBATCH request-file user-profile password"], []),
        ("DESCRIPTION", [], ["With any other number it prints its usage text and exits "
                             "with status 4; it has no options"]),
        ("ARGUMENTS", ["request-file", "user-profile", "password"],
         ["the name is only searched for here, not opened",
          "A name that does not exist, or that lies behind a folder the user may not "
          "search (the search cannot see into it), is not found",
          "a FAILED report with status -2147220735 and the description Request file name "
          "cannot be read: Permission denied."]),
        ("EXIT STATUS", [], ["This is the status to alert on."]),
        ("THE REPORT",
         ["Elasped transfer time: h hours m minutes s.mmm seconds (nms)",
          "Data Error/Warning Messages:",
          "Error Type:    lspdtErrorTruncation<tab>= 5",
          "Open of transfer request failed with return code code: text",
          "Unable to create lspx DatabasTransfer object.  rc status"],
         ["where n is the whole time in milliseconds",
          "2 (the file could not be found) for a name that does not exist or lies behind "
          "a folder the user may not search"]),
        ("DATA ERRORS AND WARNINGS",
         ["1 lspdtWarningTruncation", "2 lspdtWarningRounding", "3 lspdtWarningMissingData",
          "4 lspdtWarningUntranslatableField", "5 lspdtErrorTruncation",
          "6 lspdtErrorRounding", "7 lspdtErrorMissingData",
          "8 lspdtErrorUntranslatableField"],
         ["A warning's value was adjusted and transferred; an error's row was left out",
          "the value was rounded, half away from zero. Widen the column's scale",
          "for a NOT NULL column. Supply the value in the PC file."]),
        ("TEXTS KEPT FOR CALLERS", [],
         ["kept exactly as they are on purpose, spelling included",
          "names the arguments request, userID and password",
          "Elasped in the elapsed time line",
          "DatabasTransfer in the line that says the library cannot be created"]),
        ("ENVIRONMENT", ["COM_CLASS_REGISTRY"],
         ["when it is set and not empty, in place of the ones listed under FILES"]),
        ("FILES", [], ["the file named by the environment variable COM_CLASS_REGISTRY",
                       "Status -2147221164 means that the registry was not found"]),
        ("THE PASSWORD", [], ["run-with-password-file request-file user-profile "
                              "password-file which reads it and runs TRNBATCH"]),
        ("EXAMPLES", ['TRNBATCH /srv/trnbatch/customers.dtf CLERK "$password"'], []),
        ("SEE ALSO", ["lspx.md", "request-files.md", "scheduling.md"],
         ["lspx-admin(8), trnbatch-request(5)", "share/doc/trnbatch/ (the prefix is /usr"]),
    ],
    "trnbatch-request.5": [
        ("NAME", ["trnbatch-request - transfer request files (.DTF, .TFR, .DTT, .TTO)"], []),
        ("DESCRIPTION", ["Types", "Format"],
         ["Relative file names (the system database, the PC file) are relative to the "
          "folder of the request file"]),
        ("SECTIONS AND KEYS", ["[Request]", "[System]", "[Server]", "[PC File]",
                               "Host (postgresql)", "Port (postgresql)"],
         ["A postgresql system is a database on a PostgreSQL server",
          "Sheet xlsx only: the sheet a download writes or an upload reads"]),
        ("PC FILE FORMATS", [],
         ["RFC 4180", "xlsx An Office Open XML workbook", "text that begins with =, +, - or @ always as a text cell, never as "
          "a formula"]),
        ("EXAMPLES", ["Query = SELECT name, city, credit FROM customers", "Format = xlsx"],
         []),
        ("FILES", [], ["holds working request files and the tables they expect"]),
        ("SEE ALSO", ["TRNBATCH(1), lspx-admin(8)"], []),
    ],
    "lspx-admin.8": [
        ("NAME", ["lspx-admin - make lspx systems and keep their profiles and grants"], []),
        ("SYNOPSIS", ["lspx-admin grant [--allow-missing] system profile download|upload "
                      "table"], []),
        ("DESCRIPTION", [], ["A new profile has no grants, whatever a former profile of its "
                             "name was left with: it can sign on but transfer nothing."]),
        ("PASSWORDS", ["lspx-admin password demo.db CLERK < clerk.password"], []),
        ("EXIT STATUS", [], ["Wrong arguments; the usage goes to standard error."]),
        ("DIAGNOSTICS", [], ["Each message on standard error is one line"]),
        ("FILES", [], ["whenever it opens a system file that others than its owner can "
                       "read"]),
        ("EXAMPLES", ["lspx-admin create /srv/trnbatch/demo.db"], []),
        ("SEE ALSO", ["TRNBATCH(1), trnbatch-request(5)"], []),
    ],
}


def render(page):
    """The page as text, 78 columns, without hyphenation or emphasis."""
    result = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=78n", "-rHY=0",
                             os.path.join(BUILD, "man", page)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return result.stdout.decode("utf-8")


def sections(text):
    """The page's sections in order: (heading, lines), the running header and
    footer left out."""
    lines = [line for line in text.splitlines()]
    found = []
    for line in lines[1:-1]:
        if re.match(r"\S", line):
            found.append((line, []))
        elif found:
            found[-1][1].append(line)
    return found


def flowed(lines):
    """The running text of lines, as one line with single blanks."""
    text = "\n".join(lines)
    text = re.sub(r"-\n\s+", "-", text)
    return " ".join(text.split())


class ManPages(unittest.TestCase):
    def test_render_without_warnings(self):
        for page in PAGES:
            with self.subTest(page=page):
                result = subprocess.run(["groff", "-ww", "-z", "-man",
                                         os.path.join(BUILD, "man", page)],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_rendered_sections_read_as_written(self):
        for page in PAGES:
            found = sections(render(page))
            with self.subTest(page=page):
                self.assertEqual([heading for heading, _ in found],
                                 [heading for heading, _, _ in EXPECTED[page]])
            for heading, exact, phrases in EXPECTED[page]:
                lines = dict(found).get(heading, [])
                stripped = [line.strip() for line in lines]
                text = flowed(lines)
                for line in exact:
                    with self.subTest(page=page, section=heading, line=line):
                        self.assertIn(line, stripped)
                for phrase in phrases:
                    with self.subTest(page=page, section=heading, phrase=phrase):
                        self.assertIn(phrase, text)

    def test_elapsed_time_shows_its_placeholder(self):
        # An italic placeholder right before "ms" read as "(msms)".
        self.assertNotIn("msms", render("TRNBATCH.1"))

    def test_system_keys_form_one_list(self):
        # In [System] every line at the tags' indent is a key: a paragraph there
        # cut the PostgreSQL keys off from the list.
        found = dict(sections(render("trnbatch-request.5")))
        keys = found["SECTIONS AND KEYS"]
        start = keys.index("   [System]")
        end = keys.index("   [Server]")
        tags = [line for line in keys[start + 1:end] if re.match(r" {7}\S", line)]
        self.assertIn("       Host (postgresql)", tags)
        for line in tags:
            with self.subTest(line=line):
                self.assertRegex(line, r"^ {7}[A-Z]\w*( \([a-z, ]+\))?$")


if __name__ == "__main__":
    unittest.main()
