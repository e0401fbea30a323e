#include "host/store/ListPageReader.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "document/DocumentLimits.h"
#include "host/store/RecordRows.h"
#include "text/TextUtil.h"

namespace vantu {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters a string holds as they are: printable ASCII but the quote and
// the backslash. Everything else needs a closer look.
struct PlainBytes {
  bool plain[256] = {};
  PlainBytes() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
const PlainBytes kPlain;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// A text of one record: in the page itself, or (`inPage` false) at `offset`
// in the record's buffer of decoded strings, which may move while it fills.
struct TextRef {
  const char* inPage = "";
  size_t offset = 0;
  int length = 0;
};

// One pass over a page; Read() says whether the page was read. Every
// member function that returns bool gives false to give up.
class PageReader {
 public:
  PageReader(const std::string& text, RecordRows* rows)
      : p_(text.data()), end_(text.data() + text.size()), rows_(rows) {}

  bool Read() {
    const size_t before = rows_->size();
    if (ReadDocument()) return true;
    rows_->DropRowsFrom(before);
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

  void SkipSpace() {
    while (p_ != end_ && IsSpace(*p_)) ++p_;
  }

  bool Expect(char c) {
    SkipSpace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool Peek(char c) {
    SkipSpace();
    return p_ != end_ && *p_ == c;
  }

  // A value as the limits count it: brackets and separating commas.
  bool CountNode() { return ++nodes_ <= kMaxDocumentNodes; }

  bool ReadDocument() {
    nodes_ = 1;  // the root value
    if (!Expect('{') || !CountNode()) return false;
    bool doc = false;
    if (!ReadMembers([&](const std::string& name) {
          if (name != "DOC") return SkipScalar();
          if (doc || !Expect('{') || !CountNode()) return false;
          doc = true;
          return ReadDoc();
        })) {
      return false;
    }
    SkipSpace();
    return doc && seenItems_ && p_ == end_;
  }

  bool ReadDoc() {
    bool output = false;
    return ReadMembers([&](const std::string& name) {
      if (name != "Output") return SkipScalar();
      if (output || !Expect('{') || !CountNode()) return false;
      output = true;
      return ReadOutput();
    });
  }

  bool ReadOutput() {
    return ReadMembers([&](const std::string& name) {
      if (name == "Error") return false;  // the parsed path judges errors
      if (name != "Item") return SkipScalar();
      if (seenItems_ || !Expect('[') || !CountNode()) return false;
      seenItems_ = true;
      return ReadItems();
    });
  }

  // The members of an object whose '{' was read, up to its '}'; `member`
  // reads the value of the member it is given the name of.
  template <typename Member>
  bool ReadMembers(Member member) {
    if (Peek('}')) {
      ++p_;
      return true;
    }
    for (;;) {
      if (!Expect('"') || !ReadName(&name_) || !Expect(':') || !member(std::string(name_))) return false;
      SkipSpace();
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '}') return true;
      if (c != ',' || !CountNode()) return false;
    }
  }

  bool ReadItems() {
    if (Peek(']')) {
      ++p_;
      return true;
    }
    const char* const first = p_;
    size_t items = 0;
    for (;;) {
      if (!Expect('{') || !CountNode() || !ReadItem()) return false;
      if (items < kMaxItemsPerAnswer) {
        if (items == 0) ReserveLike(first);
        if (!AddRow()) return false;
      }
      ++items;
      SkipSpace();
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == ']') return true;
      if (c != ',' || !CountNode()) return false;
    }
  }

  // Room for as many rows as records of the first one's size fit in the
  // rest of the page, so that the texts grow once.
  void ReserveLike(const char* first) {
    const size_t itemBytes = static_cast<size_t>(p_ - first) + 1;
    const size_t expected = static_cast<size_t>(end_ - first) / itemBytes + 1;
    rows_->Reserve(expected < kMaxItemsPerAnswer ? expected : kMaxItemsPerAnswer);
  }

  // One record, its '{' read: each member's text into the column it fills.
  bool ReadItem() {
    const size_t columns = rows_->columns();
    if (texts_.size() != columns) {
      texts_.resize(columns);
      filledBy_.assign(columns, 0);
    }
    ++record_;
    for (TextRef& text : texts_) text = TextRef();
    decoded_.clear();
    if (Peek('}')) {
      ++p_;
      return true;
    }
    for (size_t position = 0;; ++position) {
      if (!Expect('"')) return false;
      const int column = ReadColumnName(position);
      if (column == -2 || !Expect(':')) return false;
      SkipSpace();
      if (column < 0) {
        if (!SkipScalar()) return false;
      } else {
        if (filledBy_[column] == record_) return false;  // the parsed path keeps the last one
        filledBy_[column] = record_;
        if (!ReadScalar(&texts_[column])) return false;
      }
      SkipSpace();
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '}') return true;
      if (c != ',' || !CountNode()) return false;
    }
  }

  // The column of the member name at the reading point (after its quote):
  // -1 when no column reads it, -2 to give up.
  int ReadColumnName(size_t position) {
    const char* const begin = p_;
    bool escaped = false;
    if (!ScanString(&escaped)) return -2;
    if (escaped) {
      p_ = begin;
      if (!ReadName(&name_)) return -2;
      return rows_->ColumnOf(name_.data(), name_.size());
    }
    const size_t length = static_cast<size_t>(p_ - 1 - begin);
    if (position >= guesses_.size()) guesses_.resize(position + 1);
    NameGuess& guess = guesses_[position];
    if (guess.name.size() != length || std::memcmp(guess.name.data(), begin, length) != 0) {
      guess.name.assign(begin, length);
      guess.column = rows_->ColumnOf(begin, length);
    }
    return guess.column;
  }

  bool AddRow() {
    row_.resize(texts_.size());
    for (size_t i = 0; i < texts_.size(); ++i) {
      const TextRef& text = texts_[i];
      row_[i] = {text.inPage != nullptr ? text.inPage : decoded_.data() + text.offset, text.length};
    }
    return rows_->AppendTexts(row_.data());
  }

  // A member value that gives a column its text.
  bool ReadScalar(TextRef* text) {
    if (p_ == end_) return false;
    const char c = *p_;
    if (c == '"') {
      ++p_;
      const char* const begin = p_;
      bool escaped = false;
      if (!ScanString(&escaped)) return false;
      if (!escaped) {
        *text = {begin, 0, static_cast<int>(p_ - 1 - begin)};
        return true;
      }
      p_ = begin;
      const size_t offset = decoded_.size();
      if (!DecodeString(&decoded_)) return false;
      *text = {nullptr, offset, static_cast<int>(decoded_.size() - offset)};
      return true;
    }
    if (c == '-' || IsDigit(c)) {
      const char* const begin = p_;
      if (!ScanInteger()) return false;
      *text = {begin, 0, static_cast<int>(p_ - begin)};
      return true;
    }
    if (Literal("true")) {
      *text = {"true", 0, 4};
      return true;
    }
    if (Literal("false")) {
      *text = {"false", 0, 5};
      return true;
    }
    if (Literal("null")) {
      *text = TextRef();
      return true;
    }
    return false;
  }

  // A member value no column reads: the same syntax, the text unused.
  bool SkipScalar() {
    SkipSpace();
    if (p_ != end_ && *p_ == '"') {
      ++p_;
      const char* const begin = p_;
      bool escaped = false;
      if (!ScanString(&escaped)) return false;
      if (!escaped) return true;
      p_ = begin;
      scratch_.clear();
      return DecodeString(&scratch_);
    }
    TextRef unused;
    return ReadScalar(&unused);
  }

  bool Literal(const char* word) {
    const size_t length = std::strlen(word);
    if (static_cast<size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) return false;
    p_ += length;
    return true;
  }

  // An integer the parsed path stores and prints as written: no leading
  // zero, not "-0", at most 18 digits (always within 64 bits). A fraction or
  // an exponent after it is not a separator, so the caller gives up there.
  bool ScanInteger() {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* const digits = p_;
    while (p_ != end_ && IsDigit(*p_)) ++p_;
    const size_t count = static_cast<size_t>(p_ - digits);
    if (count == 0 || count > 18) return false;
    return *digits != '0' || (count == 1 && !negative);
  }

  // A member name into `name`, the reading point after its opening quote.
  bool ReadName(std::string* name) {
    const char* const begin = p_;
    bool escaped = false;
    if (!ScanString(&escaped)) return false;
    if (!escaped) {
      name->assign(begin, static_cast<size_t>(p_ - 1 - begin));
      return true;
    }
    p_ = begin;
    name->clear();
    return DecodeString(name);
  }

  // Moves past a string (its opening quote read) that holds no escape:
  // true with `escaped` false, the reading point after the closing quote.
  // At the first backslash it stops: true with `escaped` set and the reading
  // point undefined. Gives up on control characters and bytes that are not
  // UTF-8.
  bool ScanString(bool* escaped) {
    for (;;) {
      while (p_ != end_ && kPlain.plain[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        *escaped = true;
        return true;
      }
      if (!SkipUtf8()) return false;
    }
  }

  // The string (its opening quote read) decoded onto `out`, the reading
  // point after the closing quote.
  bool DecodeString(std::string* out) {
    for (;;) {
      const char* const run = p_;
      while (p_ != end_ && kPlain.plain[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '"') {
        out->append(run, static_cast<size_t>(p_ - run));
        ++p_;
        return true;
      }
      if (c != '\\') {
        if (!SkipUtf8()) return false;
        out->append(run, static_cast<size_t>(p_ - run));
        continue;
      }
      out->append(run, static_cast<size_t>(p_ - run));
      ++p_;
      if (!DecodeEscape(out)) return false;
    }
  }

  // One escape after its backslash.
  bool DecodeEscape(std::string* out) {
    if (p_ == end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"': out->push_back('"'); return true;
      case '\\': out->push_back('\\'); return true;
      case '/': out->push_back('/'); return true;
      case 'b': out->push_back('\b'); return true;
      case 'f': out->push_back('\f'); return true;
      case 'n': out->push_back('\n'); return true;
      case 'r': out->push_back('\r'); return true;
      case 't': out->push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    uint32_t code = 0;
    if (!ReadHex4(&code)) return false;
    // "\u0000" would end the column's text early; an unpaired surrogate is
    // read by the parsed path in its own way.
    if (code == 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!ReadHex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code & 0x3FF) << 10) + (low & 0x3FF);
    }
    AppendUtf8(code, out);
    return true;
  }

  bool ReadHex4(uint32_t* code) {
    if (end_ - p_ < 4) return false;
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexValue(*p_++);
      if (digit < 0) return false;
      *code = (*code << 4) | static_cast<uint32_t>(digit);
    }
    return true;
  }

  // Moves past one well-formed UTF-8 character of two to four bytes.
  bool SkipUtf8() {
    const size_t length = Utf8SequenceLength(p_, end_);
    p_ += length;
    return length != 0;
  }

  const char* p_;
  const char* const end_;
  RecordRows* const rows_;
  size_t nodes_ = 0;
  bool seenItems_ = false;
  std::string name_;     // the member name being looked at
  std::string scratch_;  // decoded strings that are not kept
  // The record being read: its texts by column, its decoded strings, and
  // for each column the record that last gave it a text.
  std::vector<TextRef> texts_;
  std::string decoded_;
  std::vector<size_t> filledBy_;
  size_t record_ = 0;
  std::vector<NameGuess> guesses_;
  std::vector<std::pair<const char*, int>> row_;
};

}  // namespace

bool ReadListPage(const std::string& text, RecordRows* rows) { return PageReader(text, rows).Read(); }

}  // namespace vantu
