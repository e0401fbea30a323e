#pragma once

#include <string>

#include "runtime/xpcom/nsStringAPI.h"

namespace vantu {

// The component's two text conversions between the interface's UTF-16 and
// its narrow GBK (code page 936). A character the other side cannot hold
// ends the text there: what was converted before it is the result. iconv
// descriptors only; no locale is ever switched.
std::string ToNarrow(const std::u16string& text);
std::u16string ToWide(const std::string& gbk);

// The same for the runtime's strings.
std::string ToNarrow(const nsAString& text);
void SetWide(nsAString& target, const std::string& gbk);

}  // namespace vantu
