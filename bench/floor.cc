// The floor under the transfer figures: the same rows inserted into and read from
// SQLite from ready values, with nothing parsed; and read and formatted as CSV into
// a file, as plainly as a step-and-format loop can (no checks, no character sets).
//
//   bench_floor DATABASE ROWS
//
// Prints "insert SECONDS", "read SECONDS" and "format SECONDS".
#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Takes the difference on the steady clock, which changes to the system time cannot disturb, and
// returns fractional seconds; the callers print three decimals, so milliseconds.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs SQL with no row callback. On failure SQLite allocates the message text, so it is released
// with sqlite3_free once printed.
bool Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "bench_floor: %s: %s\n", sql, error);
    sqlite3_free(error);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_floor DATABASE ROWS\n");
    return 2;
  }
  long rows = std::atol(argv[2]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
  // There is no IF NOT EXISTS, so a database that already has this table ends the run here with
  // status 1; each run needs a database without it.
  if (!Exec(db,
            "CREATE TABLE floor (id INTEGER PRIMARY KEY, name VARCHAR(60), "
            "amount NUMERIC(12,2), day DATE, note VARCHAR(40))")) {
    return 1;
  }
  // The values, made before the clock starts.
  std::vector<std::string> names, days, notes;
  for (long i = 0; i < rows; ++i) {
    // The quotes and the comma send each name through the quoting branch of the format loop: row 7
    // is written there as "Customer ""7"", Müller".
    names.push_back("Customer \"" + std::to_string(i) + "\", Müller");
    days.push_back("2024-" + std::to_string(1 + i % 12 / 10) + std::to_string(1 + i % 9) +
                   "-1" + std::to_string(i % 10));
    // Every third note (i = 0, 3, 6, ...) is empty; the insert loop stores those as NULL.
    notes.push_back(i % 3 == 0 ? "" : "note " + std::to_string(i));
  }
  auto start = std::chrono::steady_clock::now();
  // One transaction covers all the rows. Without it SQLite would commit after each insert, and the
  // figure would mostly measure commits.
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO floor VALUES (?, ?, ?, ?, ?)", -1, &insert,
                     nullptr);
  for (long i = 0; i < rows; ++i) {
    sqlite3_bind_int64(insert, 1, i + 1);
    // SQLITE_STATIC makes SQLite use the caller's memory without a copy, so the vectors must stay
    // unchanged while the statement runs.
    sqlite3_bind_text(insert, 2, names[i].data(), static_cast<int>(names[i].size()),
                      SQLITE_STATIC);
    // The fraction keeps the value a REAL: under the column's NUMERIC affinity a whole number
    // would be stored as an INTEGER and take the other number branch when formatted.
    sqlite3_bind_double(insert, 3, static_cast<double>(i % 100000) + 0.25);
    sqlite3_bind_text(insert, 4, days[i].data(), static_cast<int>(days[i].size()),
                      SQLITE_STATIC);
    if (notes[i].empty()) {
      // Bindings survive sqlite3_reset, so the null must be bound explicitly or the row would
      // repeat the note of the row before.
      sqlite3_bind_null(insert, 5);
    } else {
      sqlite3_bind_text(insert, 5, notes[i].data(), static_cast<int>(notes[i].size()),
                        SQLITE_STATIC);
    }
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // The commit falls inside the measured time, so writing the transaction out counts as part of
  // the insert.
  Exec(db, "COMMIT");
  std::printf("insert %.3f\n", Seconds(start));

  start = std::chrono::steady_clock::now();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM floor ORDER BY id", -1, &select, nullptr);
  // A mixed sum of id and amount values and text lengths, which makes the loop fetch all five
  // columns. It also decides the exit status at the end.
  size_t bytes = 0;
  while (sqlite3_step(select) == SQLITE_ROW) {
    bytes += static_cast<size_t>(sqlite3_column_int64(select, 0));
    bytes += static_cast<size_t>(sqlite3_column_bytes(select, 1));
    bytes += static_cast<size_t>(sqlite3_column_double(select, 2));
    bytes += static_cast<size_t>(sqlite3_column_bytes(select, 3));
    bytes += static_cast<size_t>(sqlite3_column_bytes(select, 4));
  }
  sqlite3_finalize(select);
  std::printf("read %.3f\n", Seconds(start));

  // Step and format: each cell as CSV, quoted when it holds a comma or a quote.
  start = std::chrono::steady_clock::now();
  // Opened after the clock starts, so file creation is part of the figure. Binary mode keeps the
  // CR LF row ends as written.
  std::FILE* out = std::fopen("floor.csv", "wb");
  if (out == nullptr) return 1;
  sqlite3_prepare_v2(db, "SELECT * FROM floor ORDER BY id", -1, &select, nullptr);
  std::string line;
  char number[32];
  while (sqlite3_step(select) == SQLITE_ROW) {
    // The buffer gathers whole rows and is written once it reaches 1 MiB, checked between rows, so
    // it can exceed that by one row. The remainder is written after the loop.
    if (line.size() >= (1 << 20)) {
      std::fwrite(line.data(), 1, line.size(), out);
      line.clear();
    }
    for (int i = 0; i < 5; ++i) {
      if (i > 0) line += ',';
      switch (sqlite3_column_type(select, i)) {
        case SQLITE_INTEGER:
          // std::to_chars writes no terminator; the returned end pointer bounds the append. A
          // 64-bit integer needs at most 20 characters, so 32 are enough.
          line.append(number, std::to_chars(number, number + sizeof number,
                                            sqlite3_column_int64(select, i))
                                  .ptr);
          break;
        case SQLITE_FLOAT:
          line.append(number, std::to_chars(number, number + sizeof number,
                                            sqlite3_column_double(select, i),
                                            std::chars_format::fixed, 2)
                                  .ptr);
          break;
        case SQLITE_TEXT: {
          // The text is fetched before its length, so that sqlite3_column_bytes reports the size
          // of the UTF-8 form just obtained.
          const char* text =
              reinterpret_cast<const char*>(sqlite3_column_text(select, i));
          size_t length = static_cast<size_t>(sqlite3_column_bytes(select, i));
          std::string_view view(text, length);
          if (view.find_first_of(",\"") == std::string_view::npos) {
            line.append(view);
            break;
          }
          line += '"';
          for (char c : view) {
            if (c == '"') line += '"';
            line += c;
          }
          line += '"';
          break;
        }
        // NULL lands here and leaves the cell empty, with only its comma.
        default:
          break;
      }
    }
    line += "\r\n";
  }
  std::fwrite(line.data(), 1, line.size(), out);
  sqlite3_finalize(select);
  std::fclose(out);
  std::printf("format %.3f\n", Seconds(start));
  sqlite3_close(db);
  return bytes == 0 ? 1 : 0;
}
