/*
 * Checks ListDigest from outside: a digest is built from a table's schema by adding answers in
 * order and calling Finish, which returns 32 lowercase hexadecimal characters. Digests are equal
 * only for identical inputs, and Finish leaves the same object ready to digest another list.
 */
#include "host/store/ListDigest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantu {
namespace {

// One Add per answer, in the order given, then Finish; every digest in these tests is built this
// way.
std::string DigestOf(OfflineTable table, const std::vector<std::string>& answers) {
  ListDigest digest(OfflineSchema::Table(table));
  for (const std::string& answer : answers) digest.Add(answer);
  return digest.Finish();
}

// Equal only for the same answers, in the same order and the same cuts, for
// the same table.
TEST(ListDigestTest, TellsAnswersApartByBytesOrderCutsAndTable) {
  const std::string same = DigestOf(OfflineTable::kRentHouse, {"page one", "page two"});
  EXPECT_EQ(32u, same.size());
  // npos here means every character is a digit or a lowercase letter a to f.
  EXPECT_EQ(std::string::npos, same.find_first_not_of("0123456789abcdef"));
  EXPECT_EQ(same, DigestOf(OfflineTable::kRentHouse, {"page one", "page two"}));
  const struct {
    const char* what;
    OfflineTable table;
    std::vector<std::string> answers;
  } others[] = {
      {"one byte changed", OfflineTable::kRentHouse, {"page one", "page twO"}},
      {"pages swapped", OfflineTable::kRentHouse, {"page two", "page one"}},
      {"cut elsewhere", OfflineTable::kRentHouse, {"page on", "epage two"}},
      {"an empty page more", OfflineTable::kRentHouse, {"page one", "page two", ""}},
      {"another table", OfflineTable::kSaleHouse, {"page one", "page two"}},
      {"with a zero byte", OfflineTable::kRentHouse, {"page one", std::string("page two\0", 9)}},
  };
  // Each case changes exactly one thing from `same`; `what` names the case whose digest collided.
  for (const auto& other : others) EXPECT_NE(same, DigestOf(other.table, other.answers)) << other.what;
}

// After Finish the object must hold nothing of the first list, so its next digest equals one built
// on a fresh object.
TEST(ListDigestTest, FinishStartsTheNextDigestAfresh) {
  ListDigest digest(OfflineSchema::Table(OfflineTable::kPropertyCommon));
  digest.Add("first list");
  const std::string first = digest.Finish();
  digest.Add("second list");
  EXPECT_EQ(DigestOf(OfflineTable::kPropertyCommon, {"second list"}), digest.Finish());
  EXPECT_EQ(DigestOf(OfflineTable::kPropertyCommon, {"first list"}), first);
}

}  // namespace
}  // namespace vantu
