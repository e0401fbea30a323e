// The cloud's XML answers: the document functions (GetXmlValue,
// GetResultError, IsResultSuccess, XmlItemsToJson), the host-list parser
// and a host's own registration, and the option lists as the download
// reads them (converted from GBK first). Properties: a document over the
// limits never parses; no answer gives more than kMaxItemsPerAnswer records;
// every host the list gives has an address; decoding character references
// adds no markup.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "config/DataProc.h"
#include "document/DocumentLimits.h"
#include "document/XmlDocument.h"
#include "document/XmlReferences.h"
#include "fuzz/FixedMachineFacts.h"
#include "fuzz/FuzzSupport.h"
#include "testing/TestFolder.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

FixedMachineFacts gFacts;
std::unique_ptr<TestFolder> gFolder;
std::unique_ptr<DataProc> gDataProc;

void CheckItems(const std::string& xml, XmlTextEncoding encoding) {
  Json::Value items;
  const bool parsed = ReadXmlItems(xml, &items, encoding);
  FUZZ_CHECK(items.isArray());
  FUZZ_CHECK(items.size() <= kMaxItemsPerAnswer);
  FUZZ_CHECK(parsed || items.empty());
  FUZZ_CHECK(XmlItemsToJson(xml, encoding) == items);
  if (!XmlWithinLimits(xml)) FUZZ_CHECK(!parsed);
}

size_t Count(const std::string& text, char c) {
  size_t n = 0;
  for (char t : text) n += t == c;
  return n;
}

// Decoded references never add markup: the characters XML's syntax turns
// on are exactly those of the document.
void CheckReferences(const std::string& xml, XmlTextEncoding encoding) {
  const std::string decoded = DecodeWideReferences(xml, encoding);
  for (char c : {'<', '>', '&', '"', '\''}) FUZZ_CHECK(Count(decoded, c) <= Count(xml, c));
  FUZZ_CHECK(Count(decoded, '<') == Count(xml, '<'));
}

}  // namespace
}  // namespace vantu

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace vantu;
  QuietLogs();
  // A unit without program files: only its host-list parsing is used.
  gFolder = std::make_unique<TestFolder>("fuzz-xml");
  gDataProc = std::make_unique<DataProc>(gFolder->path() + "/", gFolder->path() + "/user/", &gFacts);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantu;
  const std::string xml(reinterpret_cast<const char*>(data), size);

  const std::string success = GetXmlValue(xml, kSuccessElement);
  FUZZ_CHECK(IsResultSuccess(xml) == (success == "1"));
  GetResultError(xml);
  if (!XmlWithinLimits(xml)) {
    FUZZ_CHECK(success.empty());
    FUZZ_CHECK(GetXmlValue(xml, "Item").empty());
  }
  CheckItems(xml, XmlTextEncoding::kGbk);
  CheckItems(ConvertCodePage("UTF-8", "GBK", xml), XmlTextEncoding::kUtf8);
  CheckReferences(xml, XmlTextEncoding::kGbk);
  CheckReferences(xml, XmlTextEncoding::kUtf8);

  for (const HostRecord& host : gDataProc->ParseHostList(xml)) FUZZ_CHECK(!host.ip.empty());
  DataProc::ParseHostApplication(xml);
  gDataProc->GetLockMinutes(xml);
  gDataProc->GetPhotoPath(xml);
  return 0;
}
