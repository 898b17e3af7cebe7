"""Uploads from xlsx files that outside writers made: openpyxl, and LibreOffice saving
a CSV file. Every cell goes through the field checks of text; hostile files fail with
a message and write nothing."""
import datetime
import io
import os
import shutil
import struct
import subprocess
import tempfile
import sys
import zipfile

try:
    import openpyxl
except ImportError:
    # openpyxl is the system's package; a python3 of its own may come first on PATH.
    sys.path.append("/usr/lib/python3/dist-packages")
    import openpyxl

from lspx_case import TransferTest, failure, success

ORDERS = """
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer VARCHAR(12) NOT NULL,
                     amount NUMERIC(8,2), placed DATE, stamp TIMESTAMP, flag BOOLEAN,
                     note TEXT);
INSERT INTO orders (id, customer) VALUES (100, 'Existing');
"""
COLUMNS = ["id", "customer", "amount", "placed", "stamp", "flag", "note"]
QUERY = ("SELECT id, customer, amount, CAST(placed AS TEXT), CAST(stamp AS TEXT), "
         "CAST(flag AS INTEGER), note FROM orders WHERE id < 100 ORDER BY id")
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
PC_FILE_FAILURE = -2147220733


def replaced_parts(data, parts):
    """The xlsx file `data` with `parts` (name: bytes) put in place of or beside its own."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as old, \
            zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as new:
        for item in old.infolist():
            if item.filename not in parts:
                new.writestr(item, old.read(item.filename))
        for name, part in parts.items():
            new.writestr(name, part)
    return out.getvalue()


def openpyxl_book(rows, epoch=None):
    """A workbook that openpyxl writes of `rows`, under the header COLUMNS."""
    book = openpyxl.Workbook()
    if epoch is not None:
        book.epoch = epoch
    sheet = book.active
    sheet.title = "Orders"
    sheet.append(COLUMNS)
    for row in rows:
        sheet.append(row)
    out = io.BytesIO()
    book.save(out)
    return out.getvalue()


class LibreOffice:
    """One conversion of a CSV file to xlsx by headless LibreOffice a run, in a profile
    and folder of its own: it is slow to start."""
    CSV = ("id,customer,amount,placed,note\n"
           "1,0042,2.5,2024-03-05,\"a, b\"\n"
           "2,Grüße,-0.75,1999-12-31,\n"
           "3,007,1e3,2000-02-29,x\n")
    _data = None

    @classmethod
    def xlsx(cls):
        if cls._data is None:
            folder = tempfile.mkdtemp(prefix="lspx-soffice-")
            try:
                with open(os.path.join(folder, "orders.csv"), "w", encoding="utf-8") as f:
                    f.write(cls.CSV)
                # Comma, double quote, UTF-8, from line 1; customer and note as text,
                # placed as a date in Y-M-D order.
                subprocess.run(
                    ["soffice", "-env:UserInstallation=file://" + folder + "/profile",
                     "--headless", "--infilter=CSV:44,34,76,1,1/1/2/2/3/1/4/5/5/2",
                     "--convert-to", "xlsx", "--outdir", folder,
                     os.path.join(folder, "orders.csv")],
                    check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    timeout=120)
                with open(os.path.join(folder, "orders.xlsx"), "rb") as f:
                    cls._data = f.read()
            finally:
                shutil.rmtree(folder, True)
        return cls._data


class XlsxUpload(TransferTest):
    maxDiff = None

    def setUp(self):
        super().setUp()
        self.sql(ORDERS)

    def upload(self, data, sheet=None, header="yes"):
        self.write("orders.xlsx", data)
        self.request("orders.dtt", "upload", "orders.xlsx", table="orders", format="xlsx",
                     header=header,
                     options="" if sheet is None else "Sheet = %s\n" % sheet)
        # The request's [PC File] ends it: a Sheet key given goes there.
        return self.transfer("orders.dtt")

    def table(self):
        return self.rows(QUERY)

    def null_row(self, row):
        """The data errors of a row of NULLs: its NOT NULL columns (a PostgreSQL primary
        key is one; SQLite's INTEGER PRIMARY KEY takes NULL for a new id)."""
        return self.per_kind([(7, row, 2)], [(7, row, 1), (7, row, 2)])

    def assertNothingWritten(self):
        self.assertEqual(self.rows("SELECT id, customer FROM orders ORDER BY id"),
                         [(100, "Existing")])

    def test_what_openpyxl_writes(self):
        data = openpyxl_book([
            [1, "0042", 2.5, datetime.date(2024, 3, 5), datetime.datetime(2024, 3, 5, 12, 30, 1),
             True, "a\nb"],
            [2, "Grüße", None, None, None, False, None],
            [],  # a row of NULLs: customer NOT NULL makes it a data error
            [4, "Formula", "=1+1", None, None, None, ""],  # not computed: no value
            [5, 42, -0.75, datetime.date(1900, 3, 1), datetime.datetime(1999, 12, 31, 23, 59, 59),
             None, " x "],
        ])
        run = self.upload(data)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.normalised(), success(
            "orders.dtt", 3, errors="TRUE",
            data_errors=self.null_row(4) + [(8, 5, 3)]))
        self.assertEqual(self.table(), [
            (1, "0042", 2.5, "2024-03-05", "2024-03-05 12:30:01", 1, "a\nb"),
            (2, "Grüße", None, None, None, 0, None),
            (5, "42", -0.75, "1900-03-01", "1999-12-31 23:59:59", None, " x ")])

    def test_the_1904_date_system(self):
        data = openpyxl_book([[1, "Mac", None, datetime.date(2024, 3, 5),
                               datetime.datetime(1904, 1, 1, 6, 0, 0)]],
                             epoch=openpyxl.utils.datetime.CALENDAR_MAC_1904)
        run = self.upload(data)
        self.assertEqual(run.normalised(), success("orders.dtt", 1))
        self.assertEqual(self.table(),
                         [(1, "Mac", None, "2024-03-05", "1904-01-01 06:00:00", None, None)])

    def test_cells_that_openpyxl_does_not_write(self):
        # openpyxl's frame (workbook, styles: 1 a date, 2 a timestamp), with a sheet
        # of shared strings, cached formula results and error cells.
        frame = openpyxl_book([[1, "x", 1, datetime.date(2024, 1, 1),
                                datetime.datetime(2024, 1, 1, 1, 1, 1)]])
        with zipfile.ZipFile(io.BytesIO(frame)) as book:
            styles = book.read("xl/styles.xml").decode()
            sheet = book.read("xl/worksheets/sheet1.xml").decode()
        date_style = sheet.split('r="D2" s="')[1].split('"')[0]
        stamp_style = sheet.split('r="E2" s="')[1].split('"')[0]
        header = "".join('<c t="inlineStr"><is><t>%s</t></is></c>' % name for name in COLUMNS)
        rows = [
            # shared strings, a cached number, a cached string, a boolean
            '<c><v>1</v></c><c t="s"><v>0</v></c><c><f>A2*2.5</f><v>2.5</v></c>'
            '<c s="{d}"><v>45356</v></c><c s="{t}"><f>D2+0.5</f><v>45356.5</v></c>'
            '<c t="b"><v>1</v></c><c t="str"><f>B2&amp;"!"</f><v>0042!</v></c>',
            # rich text in a shared string; an inline string with a CR escaped
            '<c><v>2</v></c><c t="s"><v>1</v></c><c/><c/><c/><c t="b"><v>0</v></c>'
            '<c t="inlineStr"><is><t>a_x000D_&#10;b</t></is></c>',
            # error cells, cached or plain, are data error 8
            '<c><v>3</v></c><c t="s"><v>2</v></c><c t="e"><f>1/0</f><v>#DIV/0!</v></c>'
            '<c t="e"><v>#N/A</v></c>',
            # a number into a VARCHAR, text into a NUMERIC
            '<c r="A6"><v>6</v></c><c r="B6"><v>42</v></c><c r="C6" t="s"><v>3</v></c>',
        ]
        sheet_xml = ('<worksheet xmlns="%s"><sheetData><row r="1">%s</row>' % (MAIN, header)
                     + "".join('<row r="%d">%s</row>' % (i + 2, row.format(d=date_style, t=stamp_style))
                               for i, row in enumerate(rows[:3]))
                     + '<row r="6">%s</row></sheetData></worksheet>' % rows[3])
        shared = ('<sst xmlns="%s"><si><t>0042</t></si>'
                  '<si><r><t>Rich </t></r><r><rPr><b/></rPr><t>text</t></r></si>'
                  '<si><t>Errors</t></si><si><t>1.25</t></si></sst>' % MAIN)
        with zipfile.ZipFile(io.BytesIO(frame)) as book:
            rels = book.read("xl/_rels/workbook.xml.rels").decode()
            types = book.read("[Content_Types].xml").decode()
        if "sharedStrings" not in rels:
            rels = rels.replace("</Relationships>",
                                '<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org'
                                '/officeDocument/2006/relationships/sharedStrings" '
                                'Target="sharedStrings.xml"/></Relationships>')
        data = replaced_parts(frame, {"xl/worksheets/sheet1.xml": sheet_xml.encode(),
                                      "xl/sharedStrings.xml": shared.encode(),
                                      "xl/_rels/workbook.xml.rels": rels.encode(),
                                      "[Content_Types].xml": types.encode(),
                                      "xl/styles.xml": styles.encode()})
        run = self.upload(data)
        self.assertEqual(run.status, 1)
        # Row 5, which the sheet leaves out, is a row of NULLs.
        self.assertEqual(run.normalised(), success(
            "orders.dtt", 3, errors="TRUE",
            data_errors=[(8, 4, 3), (8, 4, 4)] + self.null_row(5)))
        self.assertEqual(self.table(), [
            (1, "0042", 2.5, "2024-03-05", "2024-03-05 12:00:00", 1, "0042!"),
            (2, "Rich text", None, None, None, 0, "a\r\nb"),
            (6, "42", 1.25, None, None, None, None)])

    def test_what_libreoffice_saves(self):
        run = self.upload(LibreOffice.xlsx())
        self.assertEqual(run.normalised(), success("orders.dtt", 3))
        self.assertEqual(self.rows("SELECT id, customer, amount, CAST(placed AS TEXT), note "
                                   "FROM orders WHERE id < 100 ORDER BY id"),
                         [(1, "0042", 2.5, "2024-03-05", "a, b"),
                          (2, "Grüße", -0.75, "1999-12-31", None),
                          (3, "007", 1000, "2000-02-29", "x")])

    def test_without_a_header_rows_start_at_the_sheets_first(self):
        book = openpyxl.Workbook()
        sheet = book.active
        sheet.append([1, "Ann", "x"])  # amount: not a number, in row 1, column C
        sheet.append([2, "Bob", 3])
        out = io.BytesIO()
        book.save(out)
        run = self.upload(out.getvalue(), header="no")
        self.assertEqual(run.normalised(), success("orders.dtt", 1, errors="TRUE",
                                                   data_errors=[(8, 1, 3)]))
        self.assertEqual(self.rows("SELECT id, customer, amount FROM orders WHERE id < 100"),
                         [(2, "Bob", 3)])

    def test_hostile_and_damaged_files_fail_and_write_nothing(self):
        good = openpyxl_book([[1, "Ann"], [2, "Bob"]])
        sheet = "xl/worksheets/sheet1.xml"
        laughs = ('<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa">'
                  + "".join('<!ENTITY %s "%s">' % (chr(ord("a") + i), ("&%s;" % chr(ord("a") + i - 1)) * 10)
                            for i in range(1, 10))
                  + ']><worksheet xmlns="%s"><sheetData><row><c t="inlineStr"><is><t>&j;</t>'
                    '</is></c></row></sheetData></worksheet>' % MAIN)
        external = ('<!DOCTYPE w [<!ENTITY e SYSTEM "orders.dtt">]><worksheet xmlns="%s">'
                    '<sheetData><row><c t="inlineStr"><is><t>&e;</t></is></c></row></sheetData>'
                    '</worksheet>' % MAIN)
        doctype = ("PC file %s/orders.xlsx, part xl/worksheets/sheet1.xml: it has a DOCTYPE, "
                   "which no spreadsheet part has: it is refused, entities and all. Nothing was "
                   "written to table orders." % self.dir)
        not_zip = ("PC file %s/orders.xlsx is not an xlsx file that can be read: it is no zip "
                   "package (Not a zip archive)." % self.dir)
        # A bomb: 64 MiB of XML that the zip claims to be 1000 bytes.
        bomb_xml = (openpyxl_sheet_start(good) + " " * (64 << 20) + "</worksheet>").encode()
        cases = [
            ("entities that expand", replaced_parts(good, {sheet: laughs.encode()}), doctype),
            ("an external entity", replaced_parts(good, {sheet: external.encode()}), doctype),
            ("a part larger than it claims",
             claimed_size(replaced_parts(good, {sheet: bomb_xml}), sheet, 1000),
             "PC file %s/orders.xlsx, part xl/worksheets/sheet1.xml: it holds more than the "
             "1000 bytes the zip claims for it. Nothing was written to table orders." % self.dir),
            ("too many entries",
             replaced_parts(good, {"x/%d" % i: b"" for i in range(10000)}),
             "PC file %s/orders.xlsx is not an xlsx file that can be read: it has 10009 "
             "entries, more than the 10000 it may have." % self.dir),
            ("cut short", good[:len(good) // 2], not_zip),
            ("no zip at all", b"id,customer\r\n1,Ann\r\n", not_zip),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                run = self.upload(data)
                self.assertEqual(run.normalised(), failure("orders.dtt", PC_FILE_FAILURE, message))
                self.assertEqual(run.status, 4)
                self.assertNothingWritten()

    def test_the_sheet_by_name_or_the_first(self):
        book = openpyxl.Workbook()
        book.active.title = "Notes"
        book.active.append(["id", "customer"])
        book.active.append([9, "Notes row"])
        orders = book.create_sheet("Orders")
        orders.append(["id", "customer"])
        orders.append([1, "Ann"])
        out = io.BytesIO()
        book.save(out)
        for sheet, rows in [(None, [(9, "Notes row")]), ("ORDERS", [(1, "Ann")])]:
            with self.subTest(sheet=sheet):
                self.sql("DELETE FROM orders WHERE id < 100")
                run = self.upload(out.getvalue(), sheet=sheet)
                self.assertEqual(run.normalised(), success("orders.dtt", 1))
                self.assertEqual(self.rows("SELECT id, customer FROM orders WHERE id < 100"), rows)
        run = self.upload(out.getvalue(), sheet="Invoices")
        self.assertEqual(run.normalised(), failure(
            "orders.dtt", PC_FILE_FAILURE,
            "PC file %s/orders.xlsx has no sheet Invoices; its sheets are Notes and Orders."
            % self.dir))

    def test_an_xlsx_file_is_utf8(self):
        self.write("orders.xlsx", openpyxl_book([]))
        self.request("orders.dtt", "upload", "orders.xlsx", table="orders", format="xlsx",
                     charset="ISO-8859-1")
        run = self.transfer("orders.dtt")
        self.assertEqual(run.normalised(), failure(
            "orders.dtt", -2147220735,
            "Request file %s/orders.dtt, line %d: Charset is \"ISO-8859-1\", but xlsx files "
            "hold UTF-8 text; set Charset = UTF-8 or leave it out."
            % (self.dir, self.line(11))))


def openpyxl_sheet_start(data):
    """The sheet XML of openpyxl's file `data` up to its <sheetData>, closed at once."""
    with zipfile.ZipFile(io.BytesIO(data)) as book:
        xml = book.read("xl/worksheets/sheet1.xml").decode()
    return xml[:xml.index("<sheetData")] + "<sheetData/>"


def claimed_size(data, name, size):
    """The zip `data` with part `name` claiming `size` bytes, in its local header and in
    the central directory alike."""
    data = bytearray(data)
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as book:
        offset = book.getinfo(name).header_offset
    struct.pack_into("<I", data, offset + 22, size)
    at = 0
    while True:
        at = data.find(b"PK\x01\x02", at)
        if at < 0:
            raise ValueError(name)
        length = struct.unpack_from("<H", data, at + 28)[0]
        if data[at + 46:at + 46 + length] == name.encode():
            struct.pack_into("<I", data, at + 24, size)
            return bytes(data)
        at += 4
