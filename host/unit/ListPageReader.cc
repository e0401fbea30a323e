#include "host/unit/ListPageReader.h"

#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <json/value.h>

#include "document/DocumentLimits.h"
#include "document/JsonAnswer.h"
#include "host/store/RecordRows.h"
#include "schema/OfflineSchema.h"

namespace vantu {

namespace od = simdjson::ondemand;

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What ends a number or a literal, as the library splits the text: a quote
// does not ("2\"3\"" is one token to it, to be refused whole).
bool EndsToken(char c) { return IsSpace(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}'; }

// An integer the parsed reading stores and prints as written: no leading
// zero, not "-0", at most 18 digits (always within 64 bits).
bool PlainInteger(std::string_view token) {
  const bool negative = !token.empty() && token[0] == '-';
  if (negative) token.remove_prefix(1);
  if (token.empty() || token.size() > 18) return false;
  for (const char c : token) {
    if (c < '0' || c > '9') return false;
  }
  return token[0] != '0' || (token.size() == 1 && !negative);
}

// The text of a string whose opening quote is at `quote`, when it holds no
// escape; false when it does (the library then decodes it).
bool PlainString(const char* quote, const char* end, std::string_view* text) {
  const char* const begin = quote + 1;
  if (begin > end) return false;
  const void* close = std::memchr(begin, '"', static_cast<size_t>(end - begin));
  if (close == nullptr) return false;
  const size_t length = static_cast<size_t>(static_cast<const char*>(close) - begin);
  if (std::memchr(begin, '\\', length) != nullptr) return false;
  *text = std::string_view(begin, length);
  return true;
}

// A decoded text the parsed reading keeps whole: "\u0000" would end the
// column's text early.
bool WholeText(std::string_view text) { return std::memchr(text.data(), '\0', text.size()) == nullptr; }

}  // namespace

// simdjson's on-demand reading of one page at a time. Every member function
// that returns bool gives false to decline the page.
class ListPageReader::Direct {
 public:
  bool Read(const std::string& page, RecordRows* rows) {
    // The names' columns are those of one table: pages of another table may
    // follow.
    if (guessTable_ != &rows->table()) guesses_.clear();
    guessTable_ = &rows->table();
    rows_ = rows;
    const size_t before = rows->size();
    if (ReadPage(page)) return true;
    rows->DropRowsFrom(before);
    return false;
  }

 private:
  // A record member's position and the column its name gave last time: a
  // page's records name their members in the same order, so most names are
  // found by one comparison.
  struct NameGuess {
    std::string name;
    int column = -1;
  };

  bool ReadPage(const std::string& page) {
    // The library skips a byte order mark, which the parsed reading does not.
    size_t first = 0;
    while (first < page.size() && IsSpace(page[first])) ++first;
    if (first == page.size() || page[first] != '{') return false;
    // It also reads a little past the end of the text: the string's own
    // room when it has enough, else a copy's.
    const char* text = page.data();
    size_t room = page.capacity();
    if (room - page.size() < simdjson::SIMDJSON_PADDING) {
      padded_.resize(page.size() + simdjson::SIMDJSON_PADDING);
      std::memcpy(padded_.data(), page.data(), page.size());
      text = padded_.data();
      room = padded_.size();
    }
    text_ = text;
    end_ = text + page.size();
    od::document document;
    if (parser_.iterate(text, page.size(), room).get(document)) return false;
    document_ = &document;
    od::object root;
    if (document.get_object().get(root)) return false;
    nodes_ = 1;  // the root value, as JsonWithinLimits counts
    seenOutput_ = false;
    seenItems_ = false;
    bool doc = false;
    if (!CountNode() || !ReadMembers(root, [&](std::string_view name, od::value& value) {
          if (name != "DOC") return SkipScalar(value);
          if (doc) return false;
          doc = true;
          return ReadObject(value, [&](std::string_view name, od::value& value) { return ReadDoc(name, value); });
        })) {
      return false;
    }
    // Nothing may follow the document.
    const char* after = nullptr;
    return doc && seenItems_ && document.current_location().get(after) == simdjson::OUT_OF_BOUNDS;
  }

  bool ReadDoc(std::string_view name, od::value& value) {
    if (name != "Output") return SkipScalar(value);
    if (seenOutput_) return false;
    seenOutput_ = true;
    return ReadObject(value, [&](std::string_view name, od::value& value) {
      if (name == "Error") return false;  // the parsed reading judges errors
      if (name != "Item") return SkipScalar(value);
      if (seenItems_) return false;
      seenItems_ = true;
      return ReadItems(value);
    });
  }

  // A value that must be an object, its members read by `member`.
  template <typename Member>
  bool ReadObject(od::value& value, Member member) {
    od::object object;
    return value.get_object().get(object) == simdjson::SUCCESS && CountNode() && ReadMembers(object, member);
  }

  // The members of `object`; `member` reads the value of the member it is
  // given the decoded name of.
  template <typename Member>
  bool ReadMembers(od::object& object, Member member) {
    bool firstMember = true;
    for (auto entry : object) {
      od::field field;
      if (std::move(entry).get(field) || (!firstMember && !CountNode())) return false;
      firstMember = false;
      std::string_view name;
      if (!FieldName(field, &name) || !member(name, field.value())) return false;
    }
    return true;
  }

  bool FieldName(od::field& field, std::string_view* name) {
    const char* const quote = field.key().raw() - 1;
    if (!InPage(quote)) return false;
    if (PlainString(quote, end_, name)) return true;
    return field.unescaped_key().get(*name) == simdjson::SUCCESS && WholeText(*name);
  }

  bool ReadItems(od::value& value) {
    od::array items;
    if (value.get_array().get(items) || !CountNode()) return false;
    size_t count = 0;
    for (auto entry : items) {
      od::value item;
      od::object record;
      if (std::move(entry).get(item) || (count > 0 && !CountNode())) return false;
      const char* const start = item.raw_json_token().data();
      if (!InPage(start) || item.get_object().get(record) || !CountNode() || !ReadRecord(record)) return false;
      if (count < kMaxItemsPerAnswer) {
        if (count == 0) ReserveLike(start);
        if (!rows_->AppendTexts(row_.data())) return false;
      }
      ++count;
    }
    return true;
  }

  // Room for as many rows as records of the first one's size fit in the
  // rest of the page, so that the texts grow once.
  void ReserveLike(const char* first) {
    const char* next = nullptr;  // just past the first record
    if (document_->current_location().get(next) || !InPage(next) || next <= first) return;
    const size_t itemBytes = static_cast<size_t>(next - first) + 1;
    const size_t expected = static_cast<size_t>(end_ - first) / itemBytes + 1;
    rows_->Reserve(expected < kMaxItemsPerAnswer ? expected : kMaxItemsPerAnswer);
  }

  // One record: each member's text into the column it fills (row_).
  bool ReadRecord(od::object& record) {
    const size_t columns = rows_->columns();
    if (row_.size() != columns) {
      row_.resize(columns);
      filledBy_.assign(columns, 0);
    }
    ++record_;
    for (auto& text : row_) text = {"", 0};
    size_t position = 0;
    return ReadMembers(record, [&](std::string_view name, od::value& value) {
      const int column = ColumnOf(position++, name);
      if (column < 0) return SkipScalar(value);
      if (filledBy_[column] == record_) return false;  // the parsed reading keeps the last one
      filledBy_[column] = record_;
      return ReadScalar(value, &row_[column]);
    });
  }

  // The column of the member `name`, at `position` in its record; -1 when
  // no column reads it.
  int ColumnOf(size_t position, std::string_view name) {
    if (position >= guesses_.size()) guesses_.resize(position + 1);
    NameGuess& guess = guesses_[position];
    if (guess.name != name) {
      guess.name.assign(name.data(), name.size());
      guess.column = rows_->ColumnOf(name.data(), name.size());
    }
    return guess.column;
  }

  // A member value that gives a column its text. Every value is taken
  // through the library, which then checks what follows it: a value left
  // alone is skipped by rules looser than JSON's.
  bool ReadScalar(od::value& value, std::pair<const char*, int>* text) {
    od::json_type type;
    std::string_view token;
    if (value.type().get(type) || !Token(value, &token)) return false;
    std::string_view result;
    switch (type) {
      case od::json_type::string: {
        od::raw_json_string raw;
        if (PlainString(token.data(), end_, &result)) {
          if (value.get_raw_json_string().get(raw)) return false;
        } else if (value.get_string().get(result) || !WholeText(result)) {
          return false;
        }
        break;
      }
      case od::json_type::number: {
        int64_t number = 0;
        if (!PlainInteger(token) || value.get_int64().get(number)) return false;
        result = token;
        break;
      }
      case od::json_type::boolean: {
        bool flag = false;
        if ((token != "true" && token != "false") || value.get_bool().get(flag)) return false;
        result = token;
        break;
      }
      case od::json_type::null: {
        bool null = false;
        if (token != "null" || value.is_null().get(null) || !null) return false;
        break;
      }
      default:
        return false;
    }
    *text = {result.data(), static_cast<int>(result.size())};
    return true;
  }

  // The token of a scalar: a string up to the end of the page (PlainString
  // finds its end), anything else up to what ends it. False when the library
  // places it outside the page, as it may in a broken document: its own
  // idea of the token's length is not to be trusted then.
  bool Token(od::value& value, std::string_view* token) const {
    const char* const start = value.raw_json_token().data();
    if (!InPage(start)) return false;
    const char* end = start;
    if (*start == '"') {
      end = end_;
    } else {
      while (end != end_ && !EndsToken(*end)) ++end;
    }
    *token = std::string_view(start, static_cast<size_t>(end - start));
    return true;
  }

  bool InPage(const char* at) const { return at >= text_ && at < end_; }

  // A member value no column reads: the same syntax, the text unused.
  bool SkipScalar(od::value& value) {
    std::pair<const char*, int> unused;
    return ReadScalar(value, &unused);
  }

  // A value as the limits count it: brackets and separating commas.
  bool CountNode() { return ++nodes_ <= kMaxDocumentNodes; }

  od::parser parser_;
  std::vector<char> padded_;  // a page without room for the library's padding, and that room
  const char* text_ = nullptr;  // the page being read
  const char* end_ = nullptr;
  od::document* document_ = nullptr;  // of the page being read
  RecordRows* rows_ = nullptr;
  size_t nodes_ = 0;
  bool seenOutput_ = false;
  bool seenItems_ = false;
  // The record being read: its texts by column, and for each column the
  // record that last gave it a text.
  std::vector<std::pair<const char*, int>> row_;
  std::vector<size_t> filledBy_;
  size_t record_ = 0;
  std::vector<NameGuess> guesses_;
  const TableSchema* guessTable_ = nullptr;  // whose columns guesses_ hold
};

ListPageReader::ListPageReader() : direct_(new Direct) {}

ListPageReader::~ListPageReader() = default;

bool ListPageReader::Read(const std::string& page, RecordRows* rows) {
  // Nearly every page is read directly; the few the library declines take
  // the parsed way, which decides what they mean.
  return ReadDirect(page, rows) || ReadParsed(page, rows);
}

bool ListPageReader::ReadDirect(const std::string& page, RecordRows* rows) { return direct_->Read(page, rows); }

bool ListPageReader::ReadParsed(const std::string& page, RecordRows* rows) {
  Json::Value root;
  if (!ParseJsonAnswer(page, &root) || ReportsListError(root)) return false;
  Json::Value* items = ListItemsOf(root);
  if (items == nullptr) return true;
  const Json::ArrayIndex taken = ItemsTaken(*items);
  rows->Reserve(taken);
  for (Json::ArrayIndex i = 0; i < taken; ++i) rows->Append((*items)[i]);
  return true;
}

}  // namespace vantu
