/* The spreadsheet libraries as the engine uses them, under Wine: libxlsxwriter
 * in constant-memory mode writes a file by its narrow name, with its temporary
 * files in the folder it is given (there while it writes, gone after); under a
 * name that is not ASCII, libzip opens the file by its UTF-8 name and expat reads
 * the sheet's cells back, exact; expat refuses an entity expansion bomb.
 *
 *   spreadsheet.exe
 *
 * Works in a folder of its own under the user's temporary folder and removes
 * it. Prints one line per check and "N passed, N failed"; exits 1 on a failure. */
#include <expat.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <xlsxwriter.h>
#include <zip.h>

#include "report.h"

/* The number of files in a folder (its name in UTF-16, with a trailing \). */
static int count_files(const wchar_t *folder) {
  wchar_t pattern[MAX_PATH];
  WIN32_FIND_DATAW found;
  HANDLE search;
  int count = 0;
  _snwprintf(pattern, MAX_PATH, L"%ls*", folder);
  search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) count++;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

static void to_utf8(const wchar_t *wide, char *narrow, int size) {
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, size, NULL, NULL);
}

/* The sheet's cell texts, in order, each ended by a line feed. */
struct cells {
  char text[512];
  size_t length;
  int in_value;
};

static void XMLCALL on_start(void *data, const XML_Char *name,
                             const XML_Char **attributes) {
  struct cells *cells = data;
  (void)attributes;
  cells->in_value = strcmp(name, "v") == 0 || strcmp(name, "t") == 0;
}

static void XMLCALL on_end(void *data, const XML_Char *name) {
  struct cells *cells = data;
  if (cells->in_value && cells->length + 1 < sizeof cells->text)
    cells->text[cells->length++] = '\n';
  cells->in_value = 0;
  (void)name;
}

static void XMLCALL on_text(void *data, const XML_Char *text, int length) {
  struct cells *cells = data;
  if (!cells->in_value || cells->length + (size_t)length + 1 >= sizeof cells->text)
    return;
  memcpy(cells->text + cells->length, text, (size_t)length);
  cells->length += (size_t)length;
}

static int write_book(const char *path, const char *tmpdir, const wchar_t *wide_tmpdir,
                      int *temporary_files) {
  lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = (char *)tmpdir};
  lxw_workbook *book = workbook_new_opt(path, &options);
  lxw_worksheet *sheet = book ? workbook_add_worksheet(book, "Zählung") : NULL;
  lxw_format *date = book ? workbook_add_format(book) : NULL;
  lxw_datetime when = {2026, 12, 25, 4, 30, 15.0};
  if (!sheet || !date) return 0;
  format_set_num_format(date, "yyyy-mm-dd hh:mm:ss");
  worksheet_write_number(sheet, 0, 0, 12345678901234.0, NULL);
  worksheet_write_number(sheet, 0, 1, 0.1, NULL);
  worksheet_write_number(sheet, 0, 2, 1e20, NULL);
  worksheet_write_string(sheet, 1, 0, "0042", NULL);
  worksheet_write_string(sheet, 1, 1, "=1+1", NULL);
  worksheet_write_string(sheet, 1, 2, "Grüße €", NULL);
  worksheet_write_datetime(sheet, 2, 0, &when, date);
  *temporary_files = count_files(wide_tmpdir);
  return workbook_close(book) == LXW_NO_ERROR;
}

static int read_sheet(const char *path, struct cells *cells, char *detail, size_t size) {
  int error = 0, ok = 0;
  zip_t *archive = zip_open(path, ZIP_RDONLY, &error);
  zip_file_t *file = archive ? zip_fopen(archive, "xl/worksheets/sheet1.xml", 0) : NULL;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  char buffer[4096];
  zip_int64_t got;
  if (!file || !parser) {
    snprintf(detail, size, "zip_open: error %d", error);
  } else {
    XML_SetUserData(parser, cells);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    ok = 1;
    while (ok && (got = zip_fread(file, buffer, sizeof buffer)) > 0)
      ok = XML_Parse(parser, buffer, (int)got, 0) == XML_STATUS_OK;
    ok = ok && got == 0 && XML_Parse(parser, "", 0, 1) == XML_STATUS_OK;
    if (!ok) snprintf(detail, size, "%s", XML_ErrorString(XML_GetErrorCode(parser)));
  }
  if (parser) XML_ParserFree(parser);
  if (file) zip_fclose(file);
  if (archive) zip_discard(archive);
  return ok;
}

static void check_round_trip(const wchar_t *base) {
  wchar_t folder[MAX_PATH], tmpdir[MAX_PATH], written_book[MAX_PATH], book[MAX_PATH];
  char tmpdir_utf8[3 * MAX_PATH], written_utf8[3 * MAX_PATH], book_utf8[3 * MAX_PATH];
  char detail[160] = "";
  /* The shared strings of a constant-memory sheet are inline; the date is its
   * serial number. */
  static const char expected[] =
      "12345678901234\n0.1\n1E+20\n0042\n=1+1\nGrüße €\n46381.18767361111\n";
  struct cells cells = {"", 0, 0};
  int during = -1, written, read;
  _snwprintf(folder, MAX_PATH, L"%lstrnbatch-xlsx-%lu\\", base, GetCurrentProcessId());
  _snwprintf(tmpdir, MAX_PATH, L"%lstmp\\", folder);
  _snwprintf(written_book, MAX_PATH, L"%lsbook.xlsx", folder);
  _snwprintf(book, MAX_PATH, L"%lsZählung ü.xlsx", folder);
  /* ASCII names: the same bytes in UTF-8 and in the ANSI code page. */
  to_utf8(tmpdir, tmpdir_utf8, sizeof tmpdir_utf8);
  to_utf8(written_book, written_utf8, sizeof written_utf8);
  to_utf8(book, book_utf8, sizeof book_utf8);
  if (!CreateDirectoryW(folder, NULL) || !CreateDirectoryW(tmpdir, NULL)) {
    report("libxlsxwriter", 0, "no working folder");
    return;
  }
  written = write_book(written_utf8, tmpdir_utf8, tmpdir, &during) &&
            MoveFileW(written_book, book);
  snprintf(detail, sizeof detail, "%s, %d temporary files while writing, %d after",
           lxw_version(), during, count_files(tmpdir));
  report("libxlsxwriter", written && during > 0 && count_files(tmpdir) == 0, detail);
  detail[0] = '\0';
  read = written && read_sheet(book_utf8, &cells, detail, sizeof detail);
  cells.text[cells.length] = '\0';
  if (read && strcmp(cells.text, expected) != 0)
    snprintf(detail, sizeof detail, "cells read: %s", cells.text);
  report("libzip and expat", read && strcmp(cells.text, expected) == 0, detail);
  DeleteFileW(written_book);
  DeleteFileW(book);
  RemoveDirectoryW(tmpdir);
  RemoveDirectoryW(folder);
}

static void check_entity_bomb(void) {
  static const char bomb[] =
      "<!DOCTYPE b [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "]><b>&e;</b>";
  XML_Parser parser = XML_ParserCreate(NULL);
  enum XML_Status status = XML_Parse(parser, bomb, (int)strlen(bomb), 1);
  enum XML_Error error = XML_GetErrorCode(parser);
  report("expat against entity expansion",
         status == XML_STATUS_ERROR && error == XML_ERROR_AMPLIFICATION_LIMIT_BREACH,
         XML_ErrorString(error));
  XML_ParserFree(parser);
}

int main(void) {
  wchar_t base[MAX_PATH];
  if (GetTempPathW(MAX_PATH, base) == 0) {
    printf("no temporary folder\n");
    return 1;
  }
  check_round_trip(base);
  check_entity_bomb();
  return report_summary("spreadsheet");
}
