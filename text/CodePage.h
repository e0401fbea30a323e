#pragma once

#include <string>

namespace vantu {

// Converts `text` from code page `from` to code page `to` (iconv names such as
// "GBK", "UTF-8", "GB2312"). Empty on any failure: an unknown code page, an
// invalid sequence or an output that does not fit; never a partial result.
// The text is read up to its first NUL. Each call uses its own descriptor.
std::string ConvertCodePage(const std::string& to, const std::string& from, const std::string& text);

// Narrow code page 936 (GBK) <-> UTF-16, as the packet layer needs them.
// A byte sequence or character that the other side cannot hold becomes '?'.
std::u16string GbkToUtf16WithQuestionMarks(const std::string& gbk);
std::string Utf16ToGbkWithQuestionMarks(const std::u16string& text);

// UTF-8 <-> UTF-16, for the wide texts of the profile files and the
// interface. An invalid byte sequence or a lone surrogate becomes U+FFFD, so
// a text never silently loses its tail.
std::u16string Utf8ToUtf16ReplacingInvalid(const std::string& utf8);
std::string Utf16ToUtf8ReplacingInvalid(const std::u16string& text);

// Shorthands for the common GBK <-> UTF-8 conversions (empty on failure).
std::string GbkToUtf8(const std::string& gbk);
std::string Utf8ToGbk(const std::string& utf8);

}  // namespace vantu
