#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "schema/OfflineSchema.h"
#include "host/store/SqliteStatement.h"

namespace vantu {

class SqliteDb;

class RecordRows;

// Inserts downloaded records into one table through one prepared INSERT that
// is re-bound for every record. Every column but "ID" is bound: "i_UserID" as
// an integer, every other column as the text RecordRows holds for it (see
// MemberText), bound where it lies, without a copy. Throws SqliteException.
// Not shared between threads; must not outlive `db`.
class RecordWriter {
 public:
  // Prepares the table's INSERT and resolves its parameters once.
  RecordWriter(SqliteDb& db, const TableSchema& table);

  // Inserts every row of `rows` (of this writer's table). `userId` fills
  // "i_UserID" of per-user tables and is not used otherwise.
  void Insert(const RecordRows& rows, int userId);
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
  SqliteStatement statement_;
  std::vector<int> parameters_;  // of the columns with a member, in column order
  int userIdParameter_;          // 0 when the table has no "i_UserID"
};

}  // namespace vantu
