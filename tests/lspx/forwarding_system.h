// A System that hands every call to another one: tests derive from it to change
// how one call behaves and keep the rest as the real system does it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/system.h"

class ForwardingSystem : public lspx::System {
 public:
  explicit ForwardingSystem(lspx::System* system) : system_(system) {}

  lspx::Status SignOn(const std::string& profile, const std::string& password) override {
    return system_->SignOn(profile, password);
  }
  lspx::Status ReadTable(const lspx::Setting& table,
                         std::unique_ptr<lspx::RowSource>* rows) override {
    return system_->ReadTable(table, rows);
  }
  lspx::Status ReadTableInRanges(const lspx::Setting& table, size_t readers,
                                 std::unique_ptr<lspx::TableRanges>* ranges) override {
    return system_->ReadTableInRanges(table, readers, ranges);
  }
  lspx::Status ReadQuery(const lspx::Setting& query,
                         std::unique_ptr<lspx::RowSource>* rows) override {
    return system_->ReadQuery(query, rows);
  }
  lspx::Status WriteTable(const lspx::Setting& table,
                          const std::vector<std::string>& names, bool replace,
                          std::unique_ptr<lspx::RowSink>* rows) override {
    return system_->WriteTable(table, names, replace, rows);
  }
  std::vector<std::string> Files() const override { return system_->Files(); }

 protected:
  lspx::System* system_;
};
