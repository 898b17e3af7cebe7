#include <gtest/gtest.h>

#include "engine/core/directions.h"
#include "on_cores.h"
#include "temp_dir.h"

namespace {

using lspx::Status;

// What reached the system: each row's text and the batches they came in.
struct Recording {
  size_t refuse_at = 0;  // the sink refuses its Nth row (from 1); 0: none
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
    if (recording_->rows.size() + 1 == recording_->refuse_at) {
      return Status::Failure(lspx::FailureKind::kSystem, "the system refused the row.");
    }
    std::string row;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) row += "|";
      row += values[i].kind == lspx::Value::kText
                 ? std::string(arena.substr(values[i].offset, values[i].length))
                 : "<null>";
    }
    recording_->rows.push_back(row);
    ++recording_->batches.back().first;
    return Status();
  }
  // Each call is one batch, its rows sharing its arena.
  Status WriteRows(const lspx::Value* values, size_t count, std::string_view arena,
                   size_t* refused) override {
    if (count == 0) return Status();
    recording_->batches.push_back({0, arena.size()});
    return RowSink::WriteRows(values, count, arena, refused);
  }
  Status Commit() override {
    recording_->committed = true;
    return Status();
  }

 private:
  std::vector<lspx::Column> columns_;
  Recording* recording_;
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
    *rows = std::make_unique<RecordingSink>(std::vector<lspx::Column>{text, text},
                                            &recording);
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
      // Rows of more than a megabyte, handed from thread to thread whole.
      {{10, (1 << 20) + 100, 10, 10}, {{1, 11}, {1, (1 << 20) + 101}, {2, 22}}},
      {{(1 << 20) + 5, (1 << 20) + 7, 3},
       {{1, (1 << 20) + 6}, {1, (1 << 20) + 8}, {1, 4}}},
  };
  for (size_t cores : CoreCountsToTry()) {
    bool ran = RunOnCores(cores, [&] {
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
        Status status =
            lspx::Upload(request, &system, &outcome, lspx::UploadBatches{3, 64});
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(system.recording.rows, expected);
        EXPECT_EQ(system.recording.batches, c.batches);
        EXPECT_TRUE(system.recording.committed);
        EXPECT_EQ(outcome.rows, static_cast<int64_t>(expected.size()));
      }
    });
    EXPECT_TRUE(ran) << cores;
  }
}

// A file of `rows` records "N,vN" (N from 1), with `extra` put in place of one
// record when given.
std::string Records(size_t rows, size_t bad_row = 0, const std::string& bad = "") {
  std::string text;
  for (size_t i = 1; i <= rows; ++i) {
    text += i == bad_row ? bad : std::to_string(i) + ",v" + std::to_string(i);
    text += "\n";
  }
  return text;
}

lspx::Request UploadOf(const std::string& file) {
  lspx::Request request;
  request.direction = lspx::Direction::kUpload;
  request.table.value = "t";
  request.pc_file = file;
  return request;
}

// Tiny batches make the four go round between the reader and the writer many
// times in a small file: the cycling, the abort while the reader waits for a free
// batch, and a reader failure mid-file all show.
TEST(Upload, ManyBatchesGoRoundToTheEnd) {
  for (size_t cores : CoreCountsToTry()) {
    bool ran = RunOnCores(cores, [&] {
      TempDir dir;
      RecordingSystem system;
      lspx::Outcome outcome;
      Status status = lspx::Upload(UploadOf(dir.Write("in.csv", Records(2000))), &system,
                                   &outcome, lspx::UploadBatches{3, 1 << 20});
      ASSERT_TRUE(status.ok()) << status.message();
      ASSERT_EQ(system.recording.rows.size(), 2000u);
      for (size_t i = 0; i < 2000; ++i) {
        EXPECT_EQ(system.recording.rows[i],
                  std::to_string(i + 1) + "|v" + std::to_string(i + 1));
      }
      EXPECT_EQ(system.recording.batches.size(), 667u);
      EXPECT_TRUE(system.recording.committed);
      EXPECT_EQ(outcome.rows, 2000);
    });
    EXPECT_TRUE(ran) << cores;
  }
}

TEST(Upload, AFailureAfterSeveralBatchesStopsBothSidesAndKeepsNothing) {
  struct Case {
    const char* what;
    size_t refuse_at;  // the sink's refusal
    size_t bad_row;    // a record the reader cannot read
    const char* message;
  } cases[] = {
      // The writer refuses row 50 while the reader, ahead of it, waits for a batch.
      {"refused row", 50, 0, ", row 50: the system refused the row."},
      // The reader meets an unclosed quote after several batches have gone.
      {"unreadable record", 0, 40, ", row 40: "},
      // Late in the file, with the parsing several batches ahead of the converting,
      // and the converting ahead of the writing: every stage stops.
      {"refused row late", 4990, 0, ", row 4990: the system refused the row."},
      {"unreadable record late", 0, 4990, ", row 4990: "},
  };
  for (size_t cores : CoreCountsToTry()) {
    bool ran = RunOnCores(cores, [&] {
      for (const Case& c : cases) {
        TempDir dir;
        std::string file = dir.Write("in.csv", Records(5000, c.bad_row, "40,\"open"));
        RecordingSystem system;
        system.recording.refuse_at = c.refuse_at;
        lspx::Outcome outcome;
        Status status = lspx::Upload(UploadOf(file), &system, &outcome,
                                     lspx::UploadBatches{3, 1 << 20});
        ASSERT_FALSE(status.ok()) << c.what;
        EXPECT_NE(status.message().find("PC file " + file + c.message), std::string::npos)
            << c.what << ": " << status.message();
        EXPECT_NE(status.message().find("Nothing was written to table t."),
                  std::string::npos)
            << c.what << ": " << status.message();
        EXPECT_FALSE(system.recording.committed) << c.what;
        EXPECT_EQ(outcome.rows, 0) << c.what;
      }
    });
    EXPECT_TRUE(ran) << cores;
  }
}

}  // namespace
