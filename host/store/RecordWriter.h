#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "host/store/OfflineSchema.h"
#include "host/store/SqliteStatement.h"

namespace vantu {

class SqliteDb;

// Inserts downloaded records into one table through one prepared INSERT that
// is re-bound for every record. Every column but "ID" is bound: "i_UserID" as
// an integer, every other column as the text of the record member that fills
// it (see MemberText). Throws SqliteException. Not shared between threads;
// must not outlive `db`.
class RecordWriter {
 public:
  // Prepares the table's INSERT and resolves its parameters once.
  RecordWriter(SqliteDb& db, const TableSchema& table);

  // Inserts `record` (a value that is not an object has no members, so every
  // column gets the empty text). `userId` fills "i_UserID" of per-user tables
  // and is not used otherwise.
  void Insert(const Json::Value& record, int userId);
  // Finalizes the statement.
  void Finish();

  // The text a record member is stored as: a string as it is (up to a NUL it
  // may hold), a missing member or null as the empty text, true and false as
  // "true" and "false", a number in decimal (a fraction in its shortest
  // round-trip form). An array or an object has no text form and is stored as
  // the empty text. Sets *text and *length; *text points into `value`, into
  // `scratch` or at a constant, valid while `value` and `scratch` live
  // unchanged.
  static void MemberText(const Json::Value* value, std::string* scratch, const char** text,
                         int* length);

 private:
  struct Field {
    std::string member;
    int parameter;
    std::string scratch;  // text of a non-string member, alive until the next record
  };

  void Bind(Field& field, const Json::Value* member);

  SqliteStatement statement_;
  // Sorted by member name in the order a JSON object keeps its members, so
  // one walk over both finds every member.
  std::vector<Field> fields_;
  int userIdParameter_;  // 0 when the table has no "i_UserID"
};

}  // namespace vantu
