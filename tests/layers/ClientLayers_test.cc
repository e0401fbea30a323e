// A component-sized consumer of the shared layers: one call into each, linked
// without the host's code or SQLite.

#include <gtest/gtest.h>

#include "cloud/WebServiceClient.h"
#include "config/DataProc.h"
#include "discovery/BroadcastClient.h"
#include "document/XmlDocument.h"
#include "protocol/Frame.h"
#include "testing/TestFolder.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

TEST(ClientLayersTest, EachLayerWorksWithoutTheHost) {
  AuthorizePacket hello(kClientTag);
  EXPECT_EQ(EncodeFrame(hello)->Size(), 6u + 1u + 11u);
  EXPECT_EQ(GbkToUtf8("\xC9\xCF"), "\xE4\xB8\x8A");
  EXPECT_EQ(GetXmlValue("<DOC><SUCC>1</SUCC></DOC>", "SUCC"), "1");
  AdapterInfo adapter;
  adapter.ip = "10.1.2.3";
  adapter.mask = "255.255.255.0";
  EXPECT_EQ(BroadcastClient::BuildDestinations({adapter})[0].address, "10.1.2.255");
  TestFolder folder("layers");
  DataProc unit(folder.path() + "/program/", folder.path() + "/user/");
  EXPECT_EQ(unit.GetSetting("urlhost"), "");
  // Nothing listens on port 9 of the loopback: a failed call is an empty result.
  WebServiceClient client("http://127.0.0.1:9/Service.asmx");
  EXPECT_EQ(client.CallList(ListOperation::kAccessFlags, ""), "");
}

}  // namespace
}  // namespace vantu
