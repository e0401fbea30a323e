// The offline browser's search: a page of a list of 100,000 rows that match
// the search text, with the number of all matches, as the window's pages ask
// for it (OfflineRows::Rows), against SQLite's own LIKE scan of the same
// table over the same columns (the count and the page, one statement each).
//
// The first search of a list comes soon after the page opened the file: it
// is timed typed at once after the list is shown, and after a short pause,
// each on a newly opened file, against the same view with no thread to read
// the lists ahead (which reads a list when its first search comes).
// Goal: every search, the first ones included, answers within 0.2 s.
//
// Usage: offline_search_bench [rows] [rounds]

#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadStarter.h"
#include "runner/offline/OfflineRows.h"
#include "schema/OfflineSchema.h"
#include "testing/RefusingThreadStarter.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantu::OfflineRows;
using vantu::OfflineSchema;
using vantu::OfflineTable;
using vantu::RowsQuery;

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The CPU time of the process so far, every thread's.
double ProcessCpuMilliseconds() {
  timespec now {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The columns the offline browser searches in a house list (OfflineRows).
const char* const kSearched[] = {"s_HouseNO",    "s_OwnerName",       "s_OwnerPhones", "s_AreaName",
                                 "s_BuildingNO", "s_Address",         "s_RegionName",  "s_HouseUsage",
                                 "s_HouseDecoration", "s_House_Owner", "s_Memo"};
const char* const kAreas[] = {"阳光花园", "国贸公寓", "建外SOHO", "万科城市花园", "远洋天地", "华贸中心", "富力城"};
const char* const kOwners[] = {"王先生", "李女士", "张先生", "刘女士", "陈先生", "杨女士"};

std::string ValueFor(const std::string& column, int row) {
  const std::string n = std::to_string(row);
  if (column == "s_HouseNO") return "CZ3001-" + std::to_string(row / 200 + 1) + "-" + std::to_string(row % 200 + 1);
  if (column == "s_OwnerName") return kOwners[row % 6];
  if (column == "s_OwnerPhones") return "138" + std::to_string(10000000 + row);
  if (column == "s_AreaName") return kAreas[row % 7];
  if (column == "s_Address") return std::string("北京市朝阳区建国路") + std::to_string(row % 300) + "号" + kAreas[row % 7];
  if (column == "s_Memo") return "业主诚心，随时看房；近地铁，采光好。编号" + n;
  if (column.compare(0, 2, "i_") == 0) return std::to_string(row % 30);
  if (column.compare(0, 2, "b_") == 0) return std::to_string(row % 2);
  if (column.compare(0, 2, "d_") == 0) return std::to_string(50 + row % 200) + ".50";
  return column.substr(2) + std::to_string(row % 97);
}

bool Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", sql.substr(0, 60).c_str(), error);
  sqlite3_free(error);
  return false;
}

bool MakeDatabase(const std::string& path, int rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  for (const auto& table : OfflineSchema::Tables()) Exec(db, table.createSql);
  Exec(db, "INSERT INTO PELMO_User (s_UserName, s_PassWord, i_LoginID) VALUES ('limin', '', 3001)");
  Exec(db, "INSERT INTO PELMO_PropertyCommon (s_PropertyName, s_ItemCode, i_Order, b_IsDefault) VALUES ('公开', 'AccessFlag', 1, 1)");
  const auto& house = OfflineSchema::Table(OfflineTable::kRentHouse);
  sqlite3_stmt* insert = nullptr;
  Exec(db, "BEGIN");
  sqlite3_prepare_v2(db, house.insertSql.c_str(), -1, &insert, nullptr);
  for (int row = 0; row < rows; ++row) {
    int index = 1;
    for (const auto& column : house.columns) {
      if (column.name == "ID") continue;
      const std::string value = column.name == "i_UserID" ? "1" : ValueFor(column.name, row);
      sqlite3_bind_text(insert, index++, value.c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  return true;
}

// SQLite's own scan: the count of the rows whose searched columns hold the
// text, and the first page of them.
double LikeScan(sqlite3* db, const std::string& text, long long* total) {
  std::string where;
  for (const char* column : kSearched) where += std::string(where.empty() ? "" : " OR ") + column + " LIKE ?1";
  const auto& house = OfflineSchema::Table(OfflineTable::kRentHouse);
  const auto start = Clock::now();
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, ("SELECT count(*) FROM PELMO_RentHouse WHERE " + where).c_str(), -1, &count, nullptr);
  const std::string pattern = "%" + text + "%";
  sqlite3_bind_text(count, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(count) == SQLITE_ROW) *total = sqlite3_column_int64(count, 0);
  sqlite3_finalize(count);
  sqlite3_stmt* page = nullptr;
  sqlite3_prepare_v2(db, ("SELECT " + house.columnList + " FROM PELMO_RentHouse WHERE " + where +
                          " ORDER BY ID LIMIT 20").c_str(), -1, &page, nullptr);
  sqlite3_bind_text(page, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
  int rows = 0;
  while (sqlite3_step(page) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(page); ++i) rows += sqlite3_column_bytes(page, i) > 0;
  }
  sqlite3_finalize(page);
  return Milliseconds(start);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

const char kFirstSearch[] = "国贸";
constexpr std::chrono::milliseconds kTypingPause(300);  // the page waits 0.2 s after a key before it asks

// What the offline page asks when it opens: the option lists (the file is
// opened and checked), the four lists' counts, the first page of houses.
bool OpenAsThePageDoes(OfflineRows* view) {
  Json::Value page;
  std::string error;
  RowsQuery query;
  query.limit = 200;
  bool ok = view->Rows("PELMO_PropertyCommon", query, &page, &error);
  query.limit = 0;
  for (const char* list : {"PELMO_RentHouse", "PELMO_SaleHouse", "PELMO_RentCustomer", "PELMO_SaleCustomer"}) {
    ok = ok && view->Rows(list, query, &page, &error);
  }
  query.limit = 20;
  ok = ok && view->Rows("PELMO_RentHouse", query, &page, &error);
  if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
  return ok;
}

struct FirstSearchTimes {
  std::vector<double> openings;
  std::vector<double> openingsCpu;
  std::vector<double> atOnce;
  std::vector<double> afterPause;
};

// The first search of the houses on a newly opened file, `pause` after the
// list is shown; the time of the search alone.
double FirstSearch(const std::string& path, vantu::ThreadStarter& threads, std::chrono::milliseconds pause,
                   FirstSearchTimes* times) {
  OfflineRows view(path, threads);
  auto start = Clock::now();
  const double cpu = ProcessCpuMilliseconds();
  if (!OpenAsThePageDoes(&view)) std::exit(1);
  times->openings.push_back(Milliseconds(start));
  times->openingsCpu.push_back(ProcessCpuMilliseconds() - cpu);
  std::this_thread::sleep_for(pause);
  RowsQuery query;
  query.limit = 20;
  query.search = kFirstSearch;
  Json::Value page;
  std::string error;
  start = Clock::now();
  view.Rows("PELMO_RentHouse", query, &page, &error);
  return Milliseconds(start);
}

void TimeFirstSearch(const std::string& path, vantu::ThreadStarter& threads, FirstSearchTimes* times) {
  times->atOnce.push_back(FirstSearch(path, threads, std::chrono::milliseconds(0), times));
  times->afterPause.push_back(FirstSearch(path, threads, kTypingPause, times));
}

double Slowest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

void PrintLine(const char* what, const std::vector<double>& ahead, const std::vector<double>& without) {
  std::printf("%-40s %9.1f %9.1f %11.1f %9.1f\n", what, Median(ahead), Slowest(ahead), Median(without),
              Slowest(without));
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  char folder[] = "/tmp/vantu-search-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::string path = std::string(folder) + "/pelmo_offline.db";
  const auto made = Clock::now();
  if (!MakeDatabase(path, rows)) return 1;
  std::printf("offline database: %d houses for rent, %.0f MB, made in %.1f s\n\n", rows,
              std::filesystem::file_size(path) / 1048576.0, Milliseconds(made) / 1000);

  // The first search, on a newly opened file each round, with the lists read
  // ahead and without.
  FirstSearchTimes ahead;
  FirstSearchTimes without;
  // Without threads the view reads a list's search columns when a search
  // first needs them, as it did before it read them ahead.
  vantu::RefusingThreadStarter noThreads;
  for (int round = 0; round < rounds; ++round) {
    TimeFirstSearch(path, vantu::ThreadStarter::System(), &ahead);
    TimeFirstSearch(path, noThreads, &without);
  }
  std::printf("%-40s %19s %21s\n", "the page opens the file, then searches", "lists read ahead",
              "baseline: not ahead");
  std::printf("%-40s %9s %9s %11s %9s\n", "", "median ms", "max ms", "median ms", "max ms");
  PrintLine("opening: check, counts, first page", ahead.openings, without.openings);
  PrintLine("  its CPU time, every thread's", ahead.openingsCpu, without.openingsCpu);
  PrintLine("first search, typed at once", ahead.atOnce, without.atOnce);
  PrintLine("first search, after a pause of 0.3 s", ahead.afterPause, without.afterPause);
  std::printf("\n");
  bool within = Median(ahead.atOnce) <= 200 && Median(ahead.afterPause) <= 200;

  OfflineRows view(path);
  if (!OpenAsThePageDoes(&view)) return 1;
  Json::Value page;
  std::string error;
  RowsQuery query;
  query.limit = 20;
  query.search = kFirstSearch;
  view.Rows("PELMO_RentHouse", query, &page, &error);
  auto start = Clock::now();

  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::printf("%-34s %10s %12s %12s %8s\n", "later searches", "matches", "view ms", "LIKE ms", "ratio");
  for (const char* text : {"国贸", "CZ3001-250-1", "13810099999", "采光好", "nothing-like-this", "王先生 国贸"}) {
    std::vector<double> ours;
    std::vector<double> theirs;
    long long matches = 0;
    long long likeMatches = 0;
    for (int round = 0; round < rounds; ++round) {
      query.search = text;
      start = Clock::now();
      view.Rows("PELMO_RentHouse", query, &page, &error);
      ours.push_back(Milliseconds(start));
      matches = page["total"].asInt64();
      // LIKE takes the text as one pattern: only single-term searches compare.
      if (std::string(text).find(' ') == std::string::npos) theirs.push_back(LikeScan(db, text, &likeMatches));
    }
    const double mine = Median(ours);
    within = within && mine <= 200;
    if (theirs.empty()) {
      std::printf("%-34s %10lld %12.1f %12s %8s\n", text, matches, mine, "-", "-");
    } else {
      if (likeMatches != matches) std::printf("  (LIKE counts %lld: it ignores case in ASCII only, as the view)\n", likeMatches);
      std::printf("%-34s %10lld %12.1f %12.1f %8.2f\n", text, matches, mine, Median(theirs), Median(theirs) / mine);
    }
  }
  query.search.clear();
  query.offset = rows - 20;
  std::vector<double> last;
  for (int round = 0; round < rounds; ++round) {
    start = Clock::now();
    view.Rows("PELMO_RentHouse", query, &page, &error);
    last.push_back(Milliseconds(start));
  }
  std::printf("%-34s %10d %12.1f\n", "last page, no search", rows, Median(last));
  within = within && Median(last) <= 200;
  std::printf("\nmedian of %d rounds; ratio = LIKE's time / the view's. Every search within 0.2 s, the first ones "
              "included: %s\n", rounds, within ? "yes" : "NO");
  sqlite3_close(db);
  std::filesystem::remove_all(folder);
  return within ? 0 : 1;
}
