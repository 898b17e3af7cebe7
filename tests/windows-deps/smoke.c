/* Links every Windows dependency and calls each once, under Wine: SQLite with
 * the column metadata calls the engine uses, libsodium's password hash made and
 * checked, libcsv (a DLL of its own) parsing a quoted field, and libpq (a DLL,
 * with OpenSSL) refusing a connection to a closed loopback port.
 *
 *   smoke.exe [CONNINFO]
 *   smoke.exe --sqlite-options
 *
 * With CONNINFO (the password in PGPASSWORD), also connects to that server and
 * requires TLS to be in use. Prints one line per check and "N passed, N failed";
 * exits 1 on a failure. --sqlite-options prints SQLite's compile options, one a
 * line, to be compared with the Linux library's. */
#include <csv.h>
#include <libpq-fe.h>
#include <sodium.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include "report.h"

static void check_sqlite(void) {
  sqlite3 *db = NULL;
  const char *type = NULL;
  int ok = sqlite3_open(":memory:", &db) == SQLITE_OK &&
           sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)", NULL,
                        NULL, NULL) == SQLITE_OK &&
           sqlite3_table_column_metadata(db, NULL, "t", "name", &type, NULL, NULL, NULL,
                                         NULL) == SQLITE_OK &&
           strcmp(type, "TEXT") == 0;
  report("sqlite3", ok, ok ? sqlite3_libversion() : sqlite3_errmsg(db));
  sqlite3_close(db);
}

static void check_sodium(void) {
  static const char password[] = "correct horse";
  char hash[crypto_pwhash_STRBYTES];
  int ok = sodium_init() >= 0 &&
           crypto_pwhash_str(hash, password, strlen(password),
                             crypto_pwhash_OPSLIMIT_INTERACTIVE,
                             crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0 &&
           crypto_pwhash_str_verify(hash, password, strlen(password)) == 0 &&
           crypto_pwhash_str_verify(hash, "wrong", 5) != 0;
  report("libsodium", ok, sodium_version_string());
}

struct fields {
  int count;
  int second_ok;
};

static void on_field(void *text, size_t size, void *data) {
  struct fields *fields = data;
  if (++fields->count == 2) fields->second_ok = size == 3 && memcmp(text, "b,c", 3) == 0;
}

static void check_csv(void) {
  static const char line[] = "a,\"b,c\"\n";
  struct csv_parser parser;
  struct fields fields = {0, 0};
  int ok =
      csv_init(&parser, 0) == 0 &&
      csv_parse(&parser, line, strlen(line), on_field, NULL, &fields) == strlen(line) &&
      csv_fini(&parser, on_field, NULL, &fields) == 0 && fields.count == 2 &&
      fields.second_ok;
  csv_free(&parser);
  report("libcsv", ok, "");
}

static void check_pq(void) {
  char detail[64];
  const char *library = PQsslAttribute(NULL, "library");
  /* Port 9 on the loopback: nothing listens there, so the connection is refused
   * at once, after libpq and its TLS have been loaded. */
  PGconn *conn = PQconnectdb("host=127.0.0.1 port=9 connect_timeout=5 sslmode=prefer");
  int ok = PQlibVersion() >= 150000 && library && strcmp(library, "OpenSSL") == 0 &&
           conn && PQstatus(conn) == CONNECTION_BAD;
  snprintf(detail, sizeof detail, "%d, %s", PQlibVersion(), library ? library : "no TLS");
  report("libpq", ok, detail);
  PQfinish(conn);
}

static void check_pq_tls(const char *conninfo) {
  char detail[128];
  PGconn *conn = PQconnectdb(conninfo);
  int ok = PQstatus(conn) == CONNECTION_OK && PQsslInUse(conn);
  const char *protocol = ok ? PQsslAttribute(conn, "protocol") : NULL;
  snprintf(detail, sizeof detail, "%s",
           ok ? (protocol ? protocol : "?") : PQerrorMessage(conn));
  detail[strcspn(detail, "\n")] = '\0';
  report("libpq over TLS", ok, detail);
  PQfinish(conn);
}

static int print_sqlite_options(void) {
  int i;
  const char *option;
  for (i = 0; (option = sqlite3_compileoption_get(i)) != NULL; i++)
    printf("%s\n", option);
  return 0;
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--sqlite-options") == 0) return print_sqlite_options();
  check_sqlite();
  check_sodium();
  check_csv();
  check_pq();
  if (argc > 1) check_pq_tls(argv[1]);
  return report_summary("windows-deps");
}
