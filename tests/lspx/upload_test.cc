#include <gtest/gtest.h>

#include "engine/transfer.h"
#include "temp_dir.h"

namespace {

using lspx::Status;

// What reached the system: each row's text and the batches they came in.
struct Recording {
  std::vector<std::string> rows;
  std::vector<std::pair<size_t, size_t>> batches;  // rows and arena bytes of each
  bool committed = false;
};

class RecordingSink : public lspx::RowSink {
 public:
  RecordingSink(std::vector<lspx::Column> columns, Recording* recording)
      : columns_(std::move(columns)), recording_(recording) {}
  const std::vector<lspx::Column>& columns() const override { return columns_; }
  Status Write(const lspx::Value* values, std::string_view arena) override {
    std::string row;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) row += "|";
      row += values[i].kind == lspx::Value::kText
                 ? std::string(arena.substr(values[i].offset, values[i].length))
                 : "<null>";
    }
    recording_->rows.push_back(row);
    // Rows of one batch share its arena; the next batch is another one.
    auto& batches = recording_->batches;
    if (batches.empty() || arena.data() != arena_.data() || arena.size() != arena_.size()) {
      batches.push_back({0, arena.size()});
      arena_ = arena;
    }
    ++batches.back().first;
    return Status();
  }
  Status Commit() override {
    recording_->committed = true;
    return Status();
  }

 private:
  std::vector<lspx::Column> columns_;
  Recording* recording_;
  std::string_view arena_;
};

class RecordingSystem : public lspx::System {
 public:
  Status SignOn(const std::string&, const std::string&) override { return Status(); }
  Status ReadTable(const lspx::Setting&, std::unique_ptr<lspx::RowSource>*) override {
    return Status::Failure(lspx::FailureKind::kSystem, "not read here");
  }
  Status ReadQuery(const lspx::Setting&, std::unique_ptr<lspx::RowSource>*) override {
    return Status::Failure(lspx::FailureKind::kSystem, "not read here");
  }
  Status WriteTable(const lspx::Setting&, const std::vector<std::string>&, bool,
                    std::unique_ptr<lspx::RowSink>* rows) override {
    lspx::Column text;
    text.type = lspx::ParseDeclaredType("TEXT");
    *rows = std::make_unique<RecordingSink>(std::vector<lspx::Column>{text, text}, &recording);
    return Status();
  }
  Recording recording;
};

TEST(Upload, BatchesAreBoundedByRowsAndBytesAndAWideRowGoesAlone) {
  struct Case {
    std::vector<size_t> widths;  // of each row's second field
    std::vector<std::pair<size_t, size_t>> batches;
  } cases[] = {
      // Three rows at most.
      {{1, 1, 1, 1, 1, 1, 1}, {{3, 6}, {3, 6}, {1, 2}}},
      // 64 bytes at most: the row that would pass them starts the next batch.
      {{30, 30, 30, 2}, {{2, 62}, {2, 34}}},
      // A row wider than that goes alone, and the rows after it go on as before.
      {{10, 100, 10, 10}, {{1, 11}, {1, 101}, {2, 22}}},
      {{200, 300}, {{1, 201}, {1, 301}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string text;
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.widths.size(); ++i) {
      std::string wide(c.widths[i], static_cast<char>('a' + i));
      text += std::to_string(i % 10) + "," + wide + "\n";
      expected.push_back(std::to_string(i % 10) + "|" + wide);
    }
    lspx::Request request;
    request.direction = lspx::Direction::kUpload;
    request.table.value = "t";
    request.pc_file = dir.Write("in.csv", text);
    RecordingSystem system;
    lspx::Outcome outcome;
    Status status = lspx::Upload(request, &system, &outcome, lspx::UploadBatches{3, 64});
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(system.recording.rows, expected);
    EXPECT_EQ(system.recording.batches, c.batches);
    EXPECT_TRUE(system.recording.committed);
    EXPECT_EQ(outcome.rows, static_cast<int64_t>(expected.size()));
  }
}

}  // namespace
