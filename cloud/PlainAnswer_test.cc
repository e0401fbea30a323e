/*
 * Checks the plain reading against the SOAP runtime itself. For each plain answer,
 * RuntimeReadsAccessFlag must succeed and give the expected text, and TakePlainResult must give
 * that same text. For each answer outside the plain shape, TakePlainResult must return false and
 * leave both the answer and the result as they were. Http, Envelope, Replaced and
 * WithoutDeclaration build the answers: a correct HTTP head around the cloud's envelope, then
 * spoiled in one way per case. A last test feeds cut prefixes of one answer to FramePlainAnswer to
 * pin down when a head counts as whole.
 */
#include "cloud/PlainAnswer.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/RuntimeCloudAnswer.h"

namespace vantu {
namespace {

// TakePlainResult gets this name, but Envelope writes the matching Response and Result element
// names itself, so the two must change together.
const char kOperation[] = "Terminal_GetAccessFlag";
const char kContentType[] = "application/soap+xml; charset=utf-8; action=\"http://service.vantu.cn/X\"";
const char kSoap12[] = "http://www.w3.org/2003/05/soap-envelope";
const char kSoap11[] = "http://schemas.xmlsoap.org/soap/envelope/";

// Content-Length is always the body's true size, so a case that wants a wrong length adds bytes
// after the call or a second header through extraHeaders. Each extra header must end in CRLF,
// because the text goes straight in before "Connection: close".
std::string Http(const std::string& body, const std::string& contentType = kContentType,
                 const std::string& status = "HTTP/1.1 200 OK", const std::string& extraHeaders = "") {
  return status + "\r\nServer: gSOAP/2.8\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
         "Connection: close\r\n\r\n" + body;
}

// The envelope the cloud writes, around `result` (text as written, entities
// and all).
std::string Envelope(const std::string& result, const std::string& envelopeNs = kSoap12) {
  // SOAP 1.2 unless kSoap11 is passed; the other bytes stay the same, so the two versions differ
  // only in the envelope namespace.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + envelopeNs +
         "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ns1=\"http://service.vantu.cn/\">"
         "<SOAP-ENV:Body><ns1:Terminal_GetAccessFlagResponse><ns1:Terminal_GetAccessFlagResult>" +
         result + "</ns1:Terminal_GetAccessFlagResult></ns1:Terminal_GetAccessFlagResponse></SOAP-ENV:Body>"
                  "</SOAP-ENV:Envelope>";
}

// `text` with the first `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // A missing `from` fails the test but still returns the text unchanged, so the case runs instead
  // of handing npos to replace.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string WithoutDeclaration(const std::string& envelope) {
  // Drops everything before the envelope's start tag: the XML declaration and the line feed after
  // it.
  return envelope.substr(envelope.find("<SOAP-ENV:Envelope"));
}

// A large page: every kind of character the plain reading takes, over and
// over, across the eight-byte steps of its scan.
std::string LargeText() {
  std::string text;
  // Stops at the first record that reaches 2 << 20 bytes (2097152), so the page is at least 2 MiB.
  // Each record repeats multi-byte UTF-8, four entities, a tab and a line feed far past any first
  // buffer.
  for (int i = 0; text.size() < (2u << 20); ++i) {
    text += "{\"s_HouseNO\":\"CZ-" + std::to_string(i) + "\",\"s_Memo\":\"阳光 &lt;&amp;&gt; &quot;\t\n😀\"},";
  }
  return text;
}

TEST(PlainAnswerTest, PlainAnswersGiveTheRuntimesResult) {
  // The expected texts show single decoding: "&amp;amp;" must come out as "&amp;", not "&".
  // Spaces, tabs and line feeds at either end stay in the result.
  const struct {
    const char* name;
    std::string answer;
    std::string result;
  } cases[] = {
      {"the cloud's own shape", Http(Envelope("{\"DOC\":{\"Item\":[]}}")), "{\"DOC\":{\"Item\":[]}}"},
      {"default namespace on the response",
       Http("<soap:Envelope xmlns:soap=\"" + std::string(kSoap12) +
            "\"><soap:Body><Terminal_GetAccessFlagResponse xmlns=\"http://service.vantu.cn/\">"
            "<Terminal_GetAccessFlagResult>ok</Terminal_GetAccessFlagResult></Terminal_GetAccessFlagResponse>"
            "</soap:Body></soap:Envelope>"),
       "ok"},
      {"SOAP 1.1, text/xml, spaces between elements and in end tags",
       Http("<s:Envelope xmlns:s='" + std::string(kSoap11) + "'>\n <s:Body >\n<a:Terminal_GetAccessFlagResponse "
            "xmlns:a=\"http://service.vantu.cn/\">\r\n\t<a:Terminal_GetAccessFlagResult>x</a:Terminal_GetAccessFlagResult >"
            "</a:Terminal_GetAccessFlagResponse></s:Body></s:Envelope>\n",
            "text/xml; charset=\"UTF-8\""),
       "x"},
      {"entities", Http(Envelope("&lt;DOC&gt; &amp;amp; &quot;a&quot; &apos;b&apos;")), "<DOC> &amp; \"a\" 'b'"},
      {"UTF-8, tabs, line feeds, spaces kept",
       Http(Envelope("  阳光花园\t😀 \xEF\xBF\xBF\n> ]]> \x7F ")), "  阳光花园\t😀 \xEF\xBF\xBF\n> ]]> \x7F "},
      {"empty result", Http(Envelope("")), ""},
      {"HTTP/1.0 without a reason or a charset",
       Http(Envelope("y"), "application/soap+xml", "HTTP/1.0 200"), "y"},
      {"no XML declaration", Http(WithoutDeclaration(Envelope("z"))), "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string runtime;
    // The runtime is asked first, so a case cannot pass just because the plain reading agrees with
    // a wrong expectation.
    ASSERT_TRUE(RuntimeReadsAccessFlag(c.answer, &runtime));
    EXPECT_EQ(runtime, c.result);
    std::string answer = c.answer;
    // Preset so that a result left unwritten shows up as "unset" rather than as an empty string
    // that might match.
    std::string result = "unset";
    ASSERT_TRUE(TakePlainResult(&answer, kOperation, &result));
    EXPECT_EQ(result, c.result);
  }

  // The large page is compared with == so that a failure prints one line, not megabytes of both
  // texts.
  const std::string large = Http(Envelope(LargeText()));
  std::string runtime, result, answer = large;
  ASSERT_TRUE(RuntimeReadsAccessFlag(large, &runtime));
  ASSERT_TRUE(TakePlainResult(&answer, kOperation, &result));
  EXPECT_TRUE(result == runtime) << "the large page differs";
}

// Answers the runtime reads otherwise, or refuses: they stay as they came,
// for the runtime to read.
TEST(PlainAnswerTest, OtherAnswersAreLeftWhole) {
  const std::string body = Envelope("ok");
  // One two-byte chunk holding "ok", then the zero-size last chunk: a valid chunked body of the
  // same content.
  const std::string chunkedBody = "2\r\nok\r\n0\r\n\r\n";
  // Every case here expects the same outcome, so each one holds only its answer.
  const struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"server error", Http(body, kContentType, "HTTP/1.1 500 Internal Server Error")},
      {"fault in a 200",
       Http("<e:Envelope xmlns:e=\"" + std::string(kSoap12) + "\"><e:Body><e:Fault><e:Code><e:Value>e:Receiver"
            "</e:Value></e:Code></e:Fault></e:Body></e:Envelope>")},
      {"chunked", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBody},
      // The chunked coding decides, not the length: these bytes are no body.
      {"chunked with a length", Http(body, kContentType, "HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n")},
      {"compressed", Http(body, kContentType, "HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n")},
      {"no length", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body},
      {"length twice", Http(body, kContentType, "HTTP/1.1 200 OK", "Content-Length: 2\r\n")},
      {"body longer than its length", Http(body) + " "},
      {"other charset", Http(body, "text/xml; charset=iso-8859-1")},
      {"other media type", Http(body, "text/html")},
      {"declared in another encoding",
       Http("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + WithoutDeclaration(Envelope("\xE9")))},
      {"numeric character reference", Http(Envelope("&#65;&#x42;"))},
      {"unknown entity", Http(Envelope("&nbsp;"))},
      {"CDATA", Http(Envelope("<![CDATA[a<b]]>"))},
      {"comment", Http(Envelope("a<!-- b -->"))},
      {"carriage return", Http(Envelope("a\r\nb"))},
      {"control character", Http(Envelope(std::string("a\0b", 3)))},
      {"overlong UTF-8", Http(Envelope("\xC0\xAF"))},
      {"UTF-16 surrogate", Http(Envelope("\xED\xA0\x80"))},
      {"cut UTF-8", Http(Envelope("\xE9\x98"))},
      {"empty element",
       Http(Replaced(Envelope(""), "<ns1:Terminal_GetAccessFlagResult></ns1:Terminal_GetAccessFlagResult>",
                     "<ns1:Terminal_GetAccessFlagResult/>"))},
      {"typed result", Http(Replaced(body, "Result>", "Result xsi:type=\"xsd:string\">"))},
      {"header element", Http(Replaced(body, "<SOAP-ENV:Body>", "<SOAP-ENV:Header></SOAP-ENV:Header><SOAP-ENV:Body>"))},
      {"another operation's answer",
       Http(Replaced(Replaced(body, "GetAccessFlagResponse>", "GetAccessFlagsResponse>"), "GetAccessFlagResponse>",
                     "GetAccessFlagsResponse>"))},
      {"another namespace", Http(Replaced(body, "vantu.cn", "vantu.com"))},
      {"unbound prefix", Http(Replaced(body, " xmlns:ns1=\"http://service.vantu.cn/\"", ""))},
      {"text after the envelope", Http(body + "<x/>")},
      {"child element in the result", Http(Envelope("<b>ok</b>"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = c.answer;
    std::string result = "unset";
    EXPECT_FALSE(TakePlainResult(&answer, kOperation, &result));
    // The answer must come back byte for byte, because the caller hands those very bytes to the
    // runtime.
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(result, "unset");
  }
}

TEST(PlainAnswerTest, FrameTellsWhereTheAnswerEnds) {
  const std::string answer = Http(Envelope("ok"));
  // The position of the blank line that ends the head. Cut at head + 2, the last header's CRLF has
  // arrived but the blank line has not, so the head is still incomplete. At head + 4 the head is
  // whole and kPlain already gives the full answer's length from Content-Length, before any body
  // byte has come.
  const size_t head = answer.find("\r\n\r\n");
  // A head of over 9000 bytes with no end is refused as kNotPlain rather than awaited. A folded
  // header line, one starting with a space, is refused too.
  const struct {
    const char* name;
    std::string bytes;
    PlainAnswerFrame::State state;
    size_t length;
  } cases[] = {
      {"nothing yet", "", PlainAnswerFrame::kHeadIncomplete, 0},
      {"head cut", answer.substr(0, head + 2), PlainAnswerFrame::kHeadIncomplete, 0},
      {"head whole", answer.substr(0, head + 4), PlainAnswerFrame::kPlain, answer.size()},
      {"all of it", answer, PlainAnswerFrame::kPlain, answer.size()},
      {"head without end", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a'), PlainAnswerFrame::kNotPlain, 0},
      {"head folded", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n x\r\nContent-Length: 1\r\n\r\n",
       PlainAnswerFrame::kNotPlain, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlainAnswerFrame frame = FramePlainAnswer(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(frame.state, c.state);
    // The length is checked only for kPlain, the one state in which it has a meaning.
    if (c.state == PlainAnswerFrame::kPlain) {
      EXPECT_EQ(frame.length, c.length);
    }
  }
}

}  // namespace
}  // namespace vantu
