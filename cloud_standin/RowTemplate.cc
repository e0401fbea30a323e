/*
 * Turns a fixture's row template into list rows in two ways that must agree byte for byte. MakeRow
 * is the reference: it builds an object and replaces placeholders one after another in text from
 * FixtureText. RowTemplate splits the template once into pieces, pre-escaped literal text and
 * placeholder slots, so AppendRow only appends per row. Both fill "{gen}" from
 * RowGenerations::LastChange.
 */
#include "cloud_standin/RowTemplate.h"

#include <charconv>
#include <cstring>

#include "cloud_standin/CloudResponder.h"

namespace vantu {
namespace {

struct Placeholder {
  const char* text;
  size_t length;
};

// In the order of RowTemplate::Part from kLogin on.
const Placeholder kPlaceholders[] = {{"{login}", 7}, {"{page}", 6}, {"{row}", 5}, {"{n}", 3}, {"{gen}", 5}};

// Resuming the search past the inserted text stops a replacement that contains `from` from being
// replaced again, which also ends the loop.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The JSON form of a text without its quotes, as CompactJson writes it.
std::string Escaped(const std::string& text) {
  // Dropping the first and last characters of the quoted form escapes literal pieces exactly as
  // the object path does.
  const std::string quoted = CompactJson(Json::Value(text));
  return quoted.substr(1, quoted.size() - 2);
}

void AppendNumber(long long value, std::string* out) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, end.ptr);
}

}  // namespace

long long RowGenerations::LastChange(long long n) const {
  const long long step = every < 1 ? 1 : every;
  // The generations at which row n changes: g = first, first + step, ...
  long long first = (step - n % step) % step;
  // When n is a multiple of step the formula gives 0, which means no change, so the first change
  // comes one whole step later. Example with every 100: n 17 gives first 83, and current 2100 then
  // yields 83 + 2017 / 100 * 100 = 2083; current 50 yields 0.
  if (first == 0) first = step;
  if (first > current) return 0;
  return first + (current - first) / step * step;
}

std::string FixtureText(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isNull()) return std::string();
  if (value.isBool()) return value.asBool() ? "true" : "false";
  if (value.isIntegral()) return std::to_string(value.asLargestInt());
  // std::to_string prints six decimals, so 2.5 becomes "2.500000".
  if (value.isNumeric()) return std::to_string(value.asDouble());
  return std::string();
}

Json::Value MakeRow(const Json::Value& rowTemplate, const std::string& login, long long page, long long row,
                    long long perPage, const RowGenerations& generations) {
  Json::Value result(Json::objectValue);
  if (!rowTemplate.isObject()) return result;
  for (const std::string& name : rowTemplate.getMemberNames()) {
    std::string value = FixtureText(rowTemplate[name]);
    // Each replacement runs over the text the earlier ones left, so an inserted login could
    // combine with its neighbours into a placeholder; Prints keeps such logins off the printed
    // path.
    ReplaceAll(&value, "{login}", login);
    ReplaceAll(&value, "{page}", std::to_string(page));
    ReplaceAll(&value, "{row}", std::to_string(row));
    const long long n = (page - 1) * perPage + row;
    ReplaceAll(&value, "{n}", std::to_string(n));
    ReplaceAll(&value, "{gen}", std::to_string(generations.LastChange(n)));
    result[name] = value;
  }
  return result;
}

RowTemplate::RowTemplate(const Json::Value& rowTemplate) {
  std::string literal = "{";
  if (rowTemplate.isObject()) {
    bool first = true;
    // getMemberNames gives the names in the order a JSON object keeps them.
    for (const std::string& name : rowTemplate.getMemberNames()) {
      literal += first ? "\"" : ",\"";
      first = false;
      literal += Escaped(name) + "\":\"";
      const std::string value = FixtureText(rowTemplate[name]);
      size_t done = 0;
      // Only a '{' that starts a placeholder cuts the value. Escaping the pieces separately equals
      // escaping the whole, because every cut falls on an ASCII byte.
      for (size_t at = value.find('{'); at != std::string::npos; at = value.find('{', at + 1)) {
        for (size_t k = 0; k < sizeof kPlaceholders / sizeof *kPlaceholders; ++k) {
          if (value.compare(at, kPlaceholders[k].length, kPlaceholders[k].text) != 0) continue;
          literal += Escaped(value.substr(done, at - done));
          pieces_.push_back({Part::kText, literal});
          literal.clear();
          pieces_.push_back({static_cast<Part>(static_cast<int>(Part::kLogin) + k), std::string()});
          done = at + kPlaceholders[k].length;
          // With the loop's at + 1, scanning resumes right after the placeholder, so matches never
          // overlap.
          at = done - 1;
          break;
        }
      }
      literal += Escaped(value.substr(done)) + "\"";
    }
  }
  // A template that is not an object or has no members ends up as the single piece "{}".
  literal += "}";
  pieces_.push_back({Part::kText, literal});
}

bool RowTemplate::Prints(const std::string& login) {
  // An empty login could join "{" and "n}" into a placeholder, one of
  // letters could be one ("{{login}}" with "n"): the login IDs of real
  // accounts are numbers.
  if (login.empty()) return false;
  for (char c : login) {
    if ((c < '0' || c > '9') && c != '-') return false;
  }
  return true;
}

void RowTemplate::AppendRow(const std::string& login, long long page, long long row, long long perPage,
                            const RowGenerations& generations, std::string* out) const {
  const long long n = (page - 1) * perPage + row;
  for (const Piece& piece : pieces_) {
    switch (piece.part) {
      case Part::kText: out->append(piece.text); break;
      case Part::kLogin: out->append(login); break;
      case Part::kPage: AppendNumber(page, out); break;
      case Part::kRow: AppendNumber(row, out); break;
      case Part::kN: AppendNumber(n, out); break;
      case Part::kGen: AppendNumber(generations.LastChange(n), out); break;
    }
  }
}

}  // namespace vantu
