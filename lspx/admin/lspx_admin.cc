// lspx-admin: makes SQLite systems and keeps their profiles.
//
//   lspx-admin create SYSTEM             a new system database with no profiles
//   lspx-admin add SYSTEM PROFILE        a new profile; its password from the terminal
//   lspx-admin password SYSTEM PROFILE   a new password for a profile
//   lspx-admin remove SYSTEM PROFILE     removes a profile
//
// A password is read from the terminal without echo (twice, to confirm), or when
// standard input is not a terminal, as its first line.
#include <sodium.h>
#include <sqlite3.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "engine/profiles.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: lspx-admin create SYSTEM\n"
               "       lspx-admin add SYSTEM PROFILE\n"
               "       lspx-admin password SYSTEM PROFILE\n"
               "       lspx-admin remove SYSTEM PROFILE\n"
               "A password is read from the terminal without echo, or from the first\n"
               "line of standard input.\n");
}

bool ReadLine(std::string* line) {
  line->clear();
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return c != EOF || !line->empty();
}

// Reads a line from the terminal with echo off.
bool ReadHidden(const char* prompt, std::string* line) {
  std::fprintf(stderr, "%s", prompt);
  termios saved;
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  bool got = ReadLine(line);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  std::fprintf(stderr, "\n");
  return got;
}

void Forget(std::string* secret) {
  if (!secret->empty()) sodium_memzero(&(*secret)[0], secret->size());
  secret->clear();
}

bool ReadPassword(const std::string& profile, std::string* password) {
  if (!isatty(STDIN_FILENO)) {
    if (!ReadLine(password) || password->empty()) {
      std::fprintf(stderr, "lspx-admin: no password on standard input\n");
      return false;
    }
    return true;
  }
  std::string again;
  std::string prompt = "Password for " + profile + ": ";
  if (!ReadHidden(prompt.c_str(), password) || password->empty() ||
      !ReadHidden("The same password again: ", &again)) {
    std::fprintf(stderr, "lspx-admin: no password given\n");
    Forget(password);
    return false;
  }
  bool same = *password == again;
  Forget(&again);
  if (!same) {
    std::fprintf(stderr, "lspx-admin: the two passwords differ; nothing was changed\n");
    Forget(password);
  }
  return same;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "lspx-admin: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    Usage();
    return 2;
  }
  std::string command = argv[1];
  const char* path = argv[2];
  bool creating = command == "create";
  if ((creating && argc != 3) || (!creating && argc != 4) ||
      (!creating && command != "add" && command != "password" && command != "remove")) {
    Usage();
    return 2;
  }
  if (creating && access(path, F_OK) == 0) return Fail(std::string(path) + " exists already");
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | (creating ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path, &db, flags, nullptr) != SQLITE_OK) {
    std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return Fail(std::string(path) + " cannot be opened: " + why);
  }
  lspx::Status status;
  if (creating) {
    status = lspx::CreateProfileTable(db);
  } else if (command == "remove") {
    status = lspx::RemoveProfile(db, argv[3]);
  } else {
    std::string password;
    if (!ReadPassword(argv[3], &password)) {
      sqlite3_close(db);
      return 1;
    }
    status = command == "add" ? lspx::AddProfile(db, argv[3], password)
                              : lspx::ChangePassword(db, argv[3], password);
    Forget(&password);
  }
  sqlite3_close(db);
  if (!status.ok()) return Fail(status.message());
  return 0;
}
