#pragma once

#include <string>
#include <vector>

#include <json/value.h>

namespace vantu {

// Which rows of a list a fixture's "generation" has changed: row n (over all
// pages, from 1) changes at generation g when n + g is a multiple of
// `every` ("changeEvery"), so each generation changes one row in `every`, a
// different one each time, and the rows it changes come out different from
// every earlier generation's.
struct RowGenerations {
  long long current = 0;  // "generation"; 0: no row ever changed
  long long every = 100;  // "changeEvery"; below 1 counts as 1

  // The last generation (1 .. current) at which row `n` changed; 0 when none.
  long long LastChange(long long n) const;
};

// A fixture's row template made ready to print rows straight as JSON text:
// a list page of a thousand rows is then a few string appends per member
// instead of a thousand JSON objects built, copied and written out.
//
// A row is the template with "{login}", "{page}", "{row}" (1-based on the
// page), "{n}" (1-based over all pages) and "{gen}" (the generation at which
// the row last changed, RowGenerations) replaced in every member value,
// printed as CompactJson prints the object MakeRow builds: members in name
// order, values as strings. The placeholders are replaced one after the
// other in that order, so a login that is empty or holds letters or marks
// could make a placeholder out of the text around it: only logins of digits
// (and '-') are printed here, others are left to the object path (Prints).
class RowTemplate {
 public:
  // `rowTemplate` may be any value; one that is not an object gives "{}".
  explicit RowTemplate(const Json::Value& rowTemplate);

  // True when rows for `login` come out exactly as the object path makes them.
  static bool Prints(const std::string& login);

  // Appends the text of one row (no separator) to `out`.
  void AppendRow(const std::string& login, long long page, long long row, long long perPage,
                 const RowGenerations& generations, std::string* out) const;

 private:
  enum class Part { kText, kLogin, kPage, kRow, kN, kGen };
  struct Piece {
    Part part;
    std::string text;  // kText only: already JSON-escaped
  };

  std::vector<Piece> pieces_;
};

// The row of a template as an object, every member a string: the reference
// form that RowTemplate prints.
Json::Value MakeRow(const Json::Value& rowTemplate, const std::string& login, long long page, long long row,
                    long long perPage, const RowGenerations& generations);

// The text a fixture value stands for: strings as they are, null as "",
// booleans, numbers in decimal; arrays and objects as "".
std::string FixtureText(const Json::Value& value);

}  // namespace vantu
