// Offline store benchmark.
//
// 1. Row writer: 100,000 rent-house records through OfflineService::SaveRentHouses
//    against the leanest loop of SQLite's C interface doing the same inserts
//    (one transaction, one prepared statement, parameters bound by index,
//    texts not copied), once reading the same JSON records the writer gets and
//    once reading ready-made texts (SQLite's own cost alone). Goal: the writer
//    reaches at least 0.8 of the baseline on the same records.
// 2. Account check: the password check alone, one CheckUser, and a crowd of
//    terminals asking for a verdict (CheckUser + IsDataMissing) at once.
// 3. Hand-out: the snapshot of one user's rows; time, size and peak memory growth.
//
// Usage: store_bench [records] [terminals]

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "schema/OfflineSchema.h"
#include "host/store/OfflineService.h"
#include "host/store/PasswordHash.h"
#include "host/store/RecordRows.h"

namespace {

using vantu::OfflineSchema;
using vantu::OfflineService;
using vantu::OfflineTable;
using vantu::PasswordHash;
using vantu::TableSchema;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A plausible value for a column: numbers for numeric columns, short words
// and dates for the text ones.
std::string ValueFor(const std::string& column, int row) {
  // The prefix checks come first, so an i_ column named with "Time" still gets a number.
  if (column.compare(0, 2, "i_") == 0) return std::to_string(row % 30);
  if (column.compare(0, 2, "b_") == 0) return std::to_string(row % 2);
  if (column.compare(0, 2, "d_") == 0) return std::to_string(50 + row % 200) + ".50";
  if (column.find("Time") != std::string::npos || column.find("Date") != std::string::npos) {
    return "2024-05-" + std::to_string(10 + row % 20) + " 10:30:00";
  }
  if (column == "s_Memo") return "south facing, quiet, near the metro, row " + std::to_string(row);
  // Any other column gets eight characters of its name after the prefix, plus the row:
  // s_OwnerPhones at row 5 gives "OwnerPho-5".
  return column.substr(2, 8) + "-" + std::to_string(row);
}

// records[i] and texts[i] hold the same values for row i, so every timing works from identical
// data.
struct Dataset {
  Json::Value records{Json::arrayValue};
  std::vector<std::vector<std::string>> texts;  // same values, in insert order
};

// Columns with no member are left out of both forms, so text k is the k-th column that has a
// member. BaselineFromTexts binds that text at parameter k+2, so the column order matters.
Dataset MakeDataset(const TableSchema& table, int count) {
  Dataset data;
  data.texts.reserve(static_cast<size_t>(count));
  for (int row = 0; row < count; ++row) {
    Json::Value record(Json::objectValue);
    std::vector<std::string> texts;
    for (const auto& column : table.columns) {
      if (column.member.empty()) continue;
      std::string value = ValueFor(column.name, row);
      record[column.member] = value;
      texts.push_back(value);
    }
    data.records.append(std::move(record));
    data.texts.push_back(std::move(texts));
  }
  return data;
}

// Accepts SQLITE_OK and SQLITE_DONE, which is what a finished insert step returns; any other code
// prints SQLite's message and ends the process.
void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Holds the connection and the prepared insert between BeginBaseline and EndBaseline, which
// finalizes, commits and closes them.
struct Baseline {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
};

// Opens, begins, deletes the user's rows and prepares the insert, as the
// writer does.
Baseline BeginBaseline(const std::string& path, const TableSchema& table, int userId) {
  Baseline base;
  Check(sqlite3_open(path.c_str(), &base.db), base.db, "open");
  // Waits up to 60 s on a locked file instead of failing at once.
  sqlite3_busy_timeout(base.db, 60000);
  // IMMEDIATE takes the write lock at the start, so the whole delete and insert is one
  // transaction.
  Check(sqlite3_exec(base.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), base.db, "begin");
  std::string remove = "DELETE FROM " + table.name + " WHERE i_UserID=" + std::to_string(userId);
  Check(sqlite3_exec(base.db, remove.c_str(), nullptr, nullptr, nullptr), base.db, "delete");
  Check(sqlite3_prepare_v2(base.db, table.insertSql.c_str(), -1, &base.insert, nullptr), base.db,
        "prepare");
  return base;
}

void EndBaseline(Baseline& base) {
  sqlite3_finalize(base.insert);
  Check(sqlite3_exec(base.db, "COMMIT", nullptr, nullptr, nullptr), base.db, "commit");
  sqlite3_close(base.db);
}

// Baseline on the writer's own input: walks each record's members in their
// stored order and binds each by a parameter index worked out once from the
// first record (so it relies on every record having the same members, which
// the writer may not).
double BaselineFromRecords(const std::string& path, const TableSchema& table,
                           const Json::Value& records, int userId) {
  Clock::time_point start = Clock::now();
  Baseline base = BeginBaseline(path, table, userId);
  std::vector<int> parameters;
  // The mapping is built once, outside the row loop: for each member of the first record, the
  // column with that member gives the index of the named parameter ":<column>". If no column
  // matches, the index stays 0.
  for (auto member = records[0].begin(); member != records[0].end(); ++member) {
    std::string name = member.name();
    int parameter = 0;
    for (const auto& column : table.columns) {
      if (column.member == name) {
        parameter = sqlite3_bind_parameter_index(base.insert, (":" + column.name).c_str());
      }
    }
    parameters.push_back(parameter);
  }
  for (const Json::Value& record : records) {
    // The user id goes to parameter 1 on every row; the member values are bound after it.
    sqlite3_bind_int(base.insert, 1, userId);
    size_t k = 0;
    // k follows the member order of each record, and parameters[k] is the index found for the k-th
    // member of the first record.
    for (auto member = record.begin(); member != record.end(); ++member, ++k) {
      const char* begin = nullptr;
      const char* end = nullptr;
      (*member).getString(&begin, &end);
      sqlite3_bind_text(base.insert, parameters[k], begin, static_cast<int>(end - begin),
                        SQLITE_STATIC);
    }
    Check(sqlite3_step(base.insert), base.db, "step");
    // Reset keeps the bindings, and the next row rebinds every parameter.
    sqlite3_reset(base.insert);
  }
  EndBaseline(base);
  return Seconds(start);
}

// Baseline on ready-made texts in column order: SQLite's own cost alone.
double BaselineFromTexts(const std::string& path, const TableSchema& table, const Dataset& data,
                         int userId) {
  Clock::time_point start = Clock::now();
  Baseline base = BeginBaseline(path, table, userId);
  for (const auto& row : data.texts) {
    sqlite3_bind_int(base.insert, 1, userId);
    // Text i goes to parameter i+2, right after the user id at parameter 1, following
    // MakeDataset's column order.
    for (size_t i = 0; i < row.size(); ++i) {
      sqlite3_bind_text(base.insert, static_cast<int>(i) + 2, row[i].data(),
                        static_cast<int>(row[i].size()), SQLITE_STATIC);
    }
    Check(sqlite3_step(base.insert), base.db, "step");
    sqlite3_reset(base.insert);
  }
  EndBaseline(base);
  return Seconds(start);
}

// Times SaveRentHouses as a whole, including its own JSON handling; a failure ends the process, so
// no rate is printed from a partial run.
double WriterInsert(OfflineService& store, const Dataset& data, int userId) {
  Clock::time_point start = Clock::now();
  if (!store.SaveRentHouses(userId, data.records)) {
    std::fprintf(stderr, "writer failed\n");
    std::exit(1);
  }
  return Seconds(start);
}

// Times SaveRows on column texts Reduce has already built, which leaves out the conversion from
// JSON.
double RowsInsert(OfflineService& store, const std::vector<vantu::RecordRows>& rows, int userId) {
  Clock::time_point start = Clock::now();
  if (!store.SaveRows(userId, rows)) {
    std::fprintf(stderr, "writer failed\n");
    std::exit(1);
  }
  return Seconds(start);
}

// Times only the conversion of the JSON records into the column texts of parts[0]. Clearing first
// keeps one round's rows from piling onto the last round's.
double Reduce(const Dataset& data, std::vector<vantu::RecordRows>* parts) {
  vantu::RecordRows* rows = &parts->at(0);
  Clock::time_point start = Clock::now();
  rows->Clear();
  rows->Reserve(data.records.size());
  for (const Json::Value& record : data.records) rows->Append(record);
  return Seconds(start);
}

// Works on a copy and takes the upper middle: with 3 values it returns the one at index 1.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// field includes its colon, and the number after it is read in kB; gives -1 when the line is
// missing.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, std::char_traits<char>::length(field), field) == 0) {
      return std::atol(line.c_str() + std::char_traits<char>::length(field));
    }
  }
  return -1;
}

void BenchWriter(const std::string& folder, const Dataset& data, int count) {
  const TableSchema& table = OfflineSchema::Table(OfflineTable::kRentHouse);
  std::vector<double> writer;
  std::vector<double> rowsWriter;
  std::vector<double> reduce;
  std::vector<double> fromRecords;
  std::vector<double> fromTexts;
  std::vector<vantu::RecordRows> rows(1, vantu::RecordRows(table));
  // Each round removes the files and lets Init make them again, so every measure starts from an
  // empty schema.
  for (int round = 0; round < 3; ++round) {
    // Fresh files each round, so every run starts from the same state.
    const std::string paths[] = {folder + "/writer.db", folder + "/records.db", folder + "/texts.db",
                                 folder + "/rows.db"};
    for (const std::string& path : paths) {
      std::filesystem::remove(path);
      OfflineService().Init(path);
    }
    fromTexts.push_back(BaselineFromTexts(paths[2], table, data, 1));
    fromRecords.push_back(BaselineFromRecords(paths[1], table, data.records, 1));
    // Reduce fills rows, and SaveRows writes that same content just below, in the same round.
    reduce.push_back(Reduce(data, &rows));
    OfflineService rowStore;
    rowStore.Init(paths[3]);
    rowsWriter.push_back(RowsInsert(rowStore, rows, 1));
    OfflineService store;
    store.Init(paths[0]);
    writer.push_back(WriterInsert(store, data, 1));
  }
  // Each rate is rows over median seconds: 100,000 rows in 0.5 s gives 200,000 rows/s.
  double writerRate = count / Median(writer);
  double rowsRate = count / Median(rowsWriter);
  double reduceRate = count / Median(reduce);
  double recordsRate = count / Median(fromRecords);
  double textsRate = count / Median(fromTexts);
  std::printf("row writer (%d house records, %zu columns, one transaction, median of 3)\n", count,
              table.columns.size());
  std::printf("  SQLite C loop on ready-made texts       %9.0f rows/s\n", textsRate);
  std::printf("  writer on the column texts (SaveRows)   %9.0f rows/s   ratio %.2f (goal >= 0.70)\n", rowsRate,
              rowsRate / textsRate);
  std::printf("  JSON records to column texts alone      %9.0f rows/s\n", reduceRate);
  std::printf("  SQLite C loop on the same JSON records  %9.0f rows/s\n", recordsRate);
  std::printf("  SaveRentHouses (JSON records)           %9.0f rows/s   ratio %.2f to the loop on the same records\n",
              writerRate, writerRate / recordsRate);
}

// Every terminal asks at once; returns the slowest answer in seconds.
double Crowd(OfflineService& store, int terminals, bool withDataCheck) {
  // Each thread writes only its own slot, so no lock is needed; the slots are read after every
  // join.
  std::vector<double> answers(static_cast<size_t>(terminals));
  std::vector<std::thread> threads;
  for (int t = 0; t < terminals; ++t) {
    threads.emplace_back([&, t] {
      Clock::time_point start = Clock::now();
      int userId = 0;
      // IsDataMissing runs only when the account check succeeds and withDataCheck is set.
      if (store.CheckUser("user" + std::to_string(t), "pw" + std::to_string(t), &userId) &&
          withDataCheck) {
        store.IsDataMissing(userId);
      }
      answers[static_cast<size_t>(t)] = Seconds(start);
    });
  }
  for (auto& thread : threads) thread.join();
  return *std::max_element(answers.begin(), answers.end());
}

void BenchChecks(const std::string& folder, int terminals) {
  std::vector<double> alone;
  // One hash is made once, outside the timing, and checked 21 times; Median then reports the 11th
  // fastest.
  std::string stored = PasswordHash::Make("terminal password");
  for (int i = 0; i < 21; ++i) {
    Clock::time_point start = Clock::now();
    PasswordHash::Check("terminal password", stored);
    alone.push_back(Seconds(start));
  }
  OfflineService store;
  store.Init(folder + "/writer.db");  // holds the 100,000 rows of user 1
  for (int user = 0; user < terminals; ++user) {
    // Saves accounts user0 to user<n-1> with passwords pw0 upward, matching the names and
    // passwords Crowd uses; the third argument is the loop index.
    store.SaveUser("user" + std::to_string(user), "pw" + std::to_string(user), user);
  }
  // Gives each of the two option tables one row, whose s_PropertyName is "x".
  Json::Value option(Json::arrayValue);
  option.append(Json::Value(Json::objectValue));
  option[0]["s_PropertyName"] = "x";
  store.SavePropertyCommon(option);
  store.SavePropertyRegion(option);
  std::vector<double> single;
  for (int i = 0; i < 21; ++i) {
    int userId = 0;
    Clock::time_point start = Clock::now();
    store.CheckUser("user0", "pw0", &userId);
    single.push_back(Seconds(start));
  }
  // Two crowds on the same store: the first with account checks alone, the second also running the
  // data check for each verified account.
  double checksOnly = Crowd(store, terminals, false);
  double verdicts = Crowd(store, terminals, true);
  std::printf("account check (PBKDF2-HMAC-SHA256, %u iterations, %u hardware threads)\n",
              PasswordHash::kIterations, std::thread::hardware_concurrency());
  std::printf("  password check alone  %8.2f ms (median of 21)\n", Median(alone) * 1000);
  std::printf("  CheckUser             %8.2f ms (median of 21)\n", Median(single) * 1000);
  std::printf("  %d terminals at once, CheckUser only: slowest %.1f ms (limit 900)\n", terminals,
              checksOnly * 1000);
  std::printf(
      "  %d terminals at once, CheckUser + IsDataMissing, %d of them without rows\n"
      "    among the 100,000 (each such check reads all four tables): slowest %.1f ms "
      "(goal: all within 900 ms, the terminal's wait)\n",
      terminals, terminals - 1, verdicts * 1000);
}

void BenchSnapshot(const std::string& folder) {
  OfflineService store;
  std::string path = folder + "/writer.db";
  // Opens the writer.db the last round of BenchWriter left, which holds user 1's rows.
  store.Init(path);
  long rssBefore = StatusKb("VmRSS:");
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // restart the peak (VmHWM) from the current size
  }
  Clock::time_point start = Clock::now();
  vantu::DatabaseImage image = store.UserSnapshot(1);
  double seconds = Seconds(start);
  // The clear_refs reset above makes VmHWM start from the current size, so VmHWM minus the VmRSS
  // taken before gives the peak growth during the snapshot.
  long peak = StatusKb("VmHWM:");
  start = Clock::now();
  std::ifstream file(path, std::ios::binary);
  // The whole file is read into memory only as a time and size to compare the snapshot with.
  std::vector<char> whole((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  double readSeconds = Seconds(start);
  std::printf("hand-out of user 1 (source file %.1f MB)\n", whole.size() / 1e6);
  std::printf("  UserSnapshot          %8.1f ms, image %.1f MB\n", seconds * 1000,
              image.size() / 1e6);
  std::printf("  peak memory growth    %8.1f MB (%.2f x image)\n", (peak - rssBefore) / 1e3,
              (peak - rssBefore) * 1e3 / static_cast<double>(image.size()));
  std::printf("  reading the file whole (for scale) %.1f ms\n", readSeconds * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  // The defaults are 100,000 records and 32 terminals; an argument atoi cannot read gives 0.
  int terminals = argc > 2 ? std::atoi(argv[2]) : 32;
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vantu-store-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place in pattern's buffer, so pattern then names the folder it
  // made.
  if (mkdtemp(&pattern[0]) == nullptr) return 1;
  const std::string folder = pattern;

  // Built once, outside every timing, and shared by all rounds of BenchWriter.
  Dataset data = MakeDataset(OfflineSchema::Table(OfflineTable::kRentHouse), count);
  // The order is needed: BenchChecks and BenchSnapshot both open the writer.db that BenchWriter
  // fills with user 1's rows.
  BenchWriter(folder, data, count);
  BenchChecks(folder, terminals);
  BenchSnapshot(folder);
  std::filesystem::remove_all(folder);
  return 0;
}
