// A SQLite system for the engine's tests: its profile made as lspx-admin makes one,
// and the system opened and signed on as a request beside it would.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <initializer_list>
#include <memory>

#include "engine/sqlite/grants.h"
#include "engine/sqlite/profiles.h"
#include "engine/sqlite/system.h"
#include "temp_dir.h"

constexpr const char kClerkPassword[] = "right horse battery";

// The profile table with one profile, Clerk, granted `table` ("*": every table) in
// each of `ways`, before the tables are made.
inline void AddClerk(sqlite3* db, std::initializer_list<lspx::Direction> ways,
                     const char* table = "*") {
  ASSERT_TRUE(lspx::CreateProfileTable(db).ok());
  ASSERT_TRUE(lspx::AddProfile(db, "Clerk", kClerkPassword).ok());
  for (lspx::Direction way : ways)
    ASSERT_TRUE(lspx::Grant(db, "Clerk", way, table, lspx::MissingTable::kAllow).ok());
}

// The system `system.db` in `dir`, named by a request there; null when it fails.
inline std::unique_ptr<lspx::System> OpenSqlite(
    const TempDir& dir, lspx::Direction direction = lspx::Direction::kDownload) {
  lspx::Request request;
  request.path = dir.File("r.dtf");
  request.directory = dir.path();
  request.direction = direction;
  request.system_type = "sqlite";
  request.system["database"] = lspx::Setting{"system.db", 5};
  std::unique_ptr<lspx::System> system;
  lspx::Status status = lspx::OpenSqliteSystem(request, &system);
  EXPECT_TRUE(status.ok()) << status.message();
  return system;
}

// That system signed on as `profile`; null when it cannot be opened.
inline std::unique_ptr<lspx::System> SignedOnSqlite(
    const TempDir& dir, lspx::Direction direction = lspx::Direction::kDownload,
    const char* profile = "CLERK", const char* password = kClerkPassword) {
  std::unique_ptr<lspx::System> system = OpenSqlite(dir, direction);
  if (system == nullptr) return nullptr;
  lspx::Status status = system->SignOn(profile, password);
  EXPECT_TRUE(status.ok()) << status.message();
  return system;
}
