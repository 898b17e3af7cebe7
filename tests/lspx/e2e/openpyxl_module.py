"""openpyxl for the spreadsheet suites: Debian's python3-openpyxl, also when the
python3 first on PATH is another installation's that does not see it."""
import sys

try:
    import openpyxl
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")
    import openpyxl  # noqa: F401
