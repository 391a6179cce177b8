// Unit tables for the extraction helpers. The differential tests
// against RE2 are in extract_diff_test.cpp.
#include "helpdesk/extract.h"

#include <gtest/gtest.h>

#include "helpdesk/row_reader.h"
#include "helpdesk/scanners.h"
#include "helpdesk/testing/whole_body.h"

namespace deskrelay::helpdesk {
namespace {

using V = std::vector<std::string>;
using testing::extractDataItems;
using testing::extractResult;

// Decoding works as four passes in the order lt, gt, amp, quot, so text freed by the amp pass can
// still be decoded as a quote but no longer as an angle bracket.
TEST(DecodeEntities, Table) {
  EXPECT_EQ(decodeEntities(""), "");
  EXPECT_EQ(decodeEntities("plain"), "plain");
  EXPECT_EQ(decodeEntities("&lt;a&gt; &amp; &quot;x&quot;"), "<a> & \"x\"");
  EXPECT_EQ(decodeEntities("&amp;lt;"), "&lt;");
  EXPECT_EQ(decodeEntities("&amp;gt;"), "&gt;");
  // The amp pass leaves "&quot;", which the later quot pass turns into a quote; in the two cases
  // above, the lt and gt passes are already over.
  EXPECT_EQ(decodeEntities("&amp;quot;"), "\"");
  EXPECT_EQ(decodeEntities("&amp;amp;"), "&amp;");
  // Only one level of amp goes, giving "&amp;quot;", where the quot pass finds no match because
  // "amp;" stands between the '&' and "quot;".
  EXPECT_EQ(decodeEntities("&amp;amp;quot;"), "&amp;quot;");
  EXPECT_EQ(decodeEntities("&apos;&#39;&#x3C;"), "&apos;&#39;&#x3C;");
  EXPECT_EQ(decodeEntities("&&lt;&"), "&<&");
  EXPECT_EQ(decodeEntities("&lt"), "&lt");
  EXPECT_EQ(decodeEntities("&amp;quot"), "&quot");
  EXPECT_EQ(decodeEntities("&LT;"), "&LT;");
}

// The body runs from the end of the first opening tag to the next "</result>" and is decoded but
// not trimmed.
TEST(ExtractResult, Table) {
  EXPECT_EQ(extractResult(""), "");
  EXPECT_EQ(extractResult("<x>no result</x>"), "");
  EXPECT_EQ(extractResult("<result>a &lt;b&gt;</result>"), "a <b>");
  EXPECT_EQ(extractResult("<result xsi:type=\"xsd:string\"> x </result>"), " x ");
  // An empty first result is the answer and the search stops there, whereas findLoginToken goes on
  // to a later one.
  EXPECT_EQ(extractResult("<result></result><result>late</result>"), "");
  EXPECT_EQ(extractResult("<result>a</result>b</result>"), "a");
  EXPECT_EQ(extractResult("<result>unclosed"), "");
  EXPECT_EQ(extractResult("<result"), "");
  EXPECT_EQ(extractResult("<Result>a</Result>"), "");
  // The opening tag is matched by the prefix "<result" and then anything up to '>', so a longer
  // name is accepted too.
  EXPECT_EQ(extractResult("<results>a\nb</result>"), "a\nb");
  EXPECT_EQ(extractResult("<result\n a='1'\n>\n</result>"), "\n");
}

// Unlike the result tag, the item tags must match byte for byte: attributes or other letter case
// give no item.
TEST(ExtractDataItems, Table) {
  EXPECT_EQ(extractDataItems(""), V{});
  EXPECT_EQ(extractDataItems("<dataitem>a</dataitem><dataitem></dataitem>"), V({"a", ""}));
  // An item ends at the first closing tag, so an inner opening tag stays in the value as plain
  // text, and the search resumes after that close.
  EXPECT_EQ(extractDataItems("<dataitem>a<dataitem>b</dataitem>c</dataitem>"), V({"a<dataitem>b"}));
  EXPECT_EQ(extractDataItems("<dataitem>open"), V{});
  EXPECT_EQ(extractDataItems("<DATAITEM>a</DATAITEM>"), V{});
  EXPECT_EQ(extractDataItems("<dataitem x>a</dataitem>"), V{});
  EXPECT_EQ(extractDataItems("x<dataitem>\n1\n</dataitem>y<dataitem>2</dataitem>"), V({"\n1\n", "2"}));
}

// Names compare without regard to case, but the tag must hold the name alone, and the value is
// trimmed and decoded.
TEST(ExtractField, Table) {
  EXPECT_EQ(extractField("<A>1</A>", "a"), "1");
  EXPECT_EQ(extractField("<nome>  Ana &amp;lt; \n</NOME>", "Nome"), "Ana &lt;");
  EXPECT_EQ(extractField("<x>1</x>", "y"), "");
  EXPECT_EQ(extractField("<a x='1'>1</a>", "a"), "");
  // The value ends at the close of the same name, so markup nested inside it is kept.
  EXPECT_EQ(extractField("<a><b>1</b></a>", "a"), "<b>1</b>");
  EXPECT_EQ(extractField("<a>1</a><a>2</a>", "a"), "1");
  EXPECT_EQ(extractField("<a>1", "a"), "");
  EXPECT_EQ(extractField("<ab>1</ab><a>2</a>", "a"), "2");
  EXPECT_EQ(extractField("<\xE2\x84\xAA>1</k>", "K"), "1");  // KELVIN SIGN folds with k
  EXPECT_EQ(extractField("<\xC5\xBF>1</S>", "s"), "1");      // LONG S folds with s
  EXPECT_EQ(extractField("<\xC4\xB0>1</i>", "i"), "");       // U+0130 folds with nothing
}

// Keys are stored case-folded, and the last duplicate wins, whereas extractField returns the first
// match.
TEST(ExtractAllFields, Table) {
  FieldMap m = extractAllFields("<ID>1</ID><Nome> Ana </Nome><nome>Bia</NOME>");
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(fieldOf(m, "id"), "1");
  EXPECT_EQ(fieldOf(m, "nome"), "Bia");
  EXPECT_EQ(fieldOf(m, "missing"), "");
  // Only a value without '<' counts, so p, which wraps another tag, gives no entry while c does.
  // The closing name is not compared: "</x>" closes d.
  m = extractAllFields("<a x=\"1\">v</a><p><c>inner</c></p><e/><d></x>");
  EXPECT_EQ(fieldOf(m, "a x=\"1\""), "v");
  EXPECT_EQ(fieldOf(m, "c"), "inner");
  EXPECT_EQ(fieldOf(m, "p"), "");
  EXPECT_EQ(fieldOf(m, "d"), "");
  // fieldOf gives "" both for an empty field and for an absent one; contains tells d from p.
  EXPECT_TRUE(m.contains("d"));
  EXPECT_EQ(m.size(), 3u);
  // Here U+0130 folds to a plain i in the key, although extractField does not match it with "i".
  m = extractAllFields("<\xE2\x84\xAA\xC4\xB0\xC3\x89>&amp;quot;x</a>");
  EXPECT_EQ(fieldOf(m, "ki\xC3\xA9"), "\"x");
  m = extractAllFields("<<a>b</c>");
  EXPECT_EQ(fieldOf(m, "<a"), "b");
  // "</>" has no name, so it does not close a, and it does not open a field for "c</d>" either.
  m = extractAllFields("<a>b</>c</d>");
  EXPECT_TRUE(m.empty());
}

TEST(RowReader, WholeAndTentative) {
  const std::string body =
      "<r><result>&lt;dataitem&gt;&lt;A&gt;1&lt;/A&gt;&lt;/dataitem&gt;"
      "&lt;dataitem&gt;2&lt;/dataitem&gt;</result></r>";
  V rows;
  RowReader rs([&](std::string_view b) { rows.emplace_back(b); });
  // Feeding single bytes splits each entity and tag across calls, so the reader has to carry its
  // state between them.
  for (char c : body) rs.feed(std::string_view(&c, 1));
  EXPECT_TRUE(rs.complete());
  EXPECT_EQ(rows, V({"<A>1</A>", "2"}));

  V rows2;
  RowReader cut([&](std::string_view b) { rows2.emplace_back(b); });
  // The input stops just before the closing result tag: both rows have already reached the
  // callback, and only complete() tells that the answer was cut short.
  cut.feed(body.substr(0, body.find("</result>")));
  EXPECT_FALSE(cut.complete());
  EXPECT_EQ(rows2, V({"<A>1</A>", "2"}));  // tentative: the caller discards them
}

// The token is the first non-empty text directly inside a result tag, returned raw, neither
// trimmed nor decoded.
TEST(LoginToken, Table) {
  using scan::findLoginToken;
  EXPECT_EQ(findLoginToken("<result>tok</result>"), "tok");
  EXPECT_EQ(findLoginToken("<result a='1'> t k </result>"), " t k ");
  EXPECT_EQ(findLoginToken("<result></result><result>later</result>"), "later");
  // A result whose content starts with a tag has no text of its own and is passed over.
  EXPECT_EQ(findLoginToken("<result><b>x</b></result><result>y</result>"), "y");
  EXPECT_FALSE(findLoginToken("<result></result>"));
  EXPECT_FALSE(findLoginToken("<Result>x</Result>"));
  EXPECT_FALSE(findLoginToken(""));
  EXPECT_EQ(findLoginToken("<result>a&amp;b\n</result>"), "a&amp;b\n");
}

TEST(FaultScanner, Table) {
  auto run = [](std::string_view body, size_t chunk) {
    scan::FaultScanner f;
    for (size_t i = 0; i < body.size(); i += chunk) f.feed(body.substr(i, chunk));
    return f.message();
  };
  const std::string fault =
      "<SOAP-ENV:Envelope><SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
      "<faultstring> Invalid column &amp; &lt;x&gt; </faultstring></SOAP-ENV:Fault>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // Chunk sizes run from one byte to the whole body, so the message must not depend on where the
  // input is split.
  for (size_t c = 1; c <= fault.size(); ++c) {
    EXPECT_EQ(run(fault, c), "query fault: Invalid column & <x>") << c;
  }
  EXPECT_EQ(run("<Fault/>", 3), "query fault");
  EXPECT_EQ(run("<Fault><faultstring/></Fault>", 3), "query fault");
  // The prefix and attributes are ignored, and the message is available though the Fault element
  // is never closed.
  EXPECT_EQ(run("<e:Fault a='1'><e:faultstring>x</e:faultstring>", 2), "query fault: x");
  EXPECT_EQ(run("<result>&lt;Fault&gt;</result>", 2), "");
  // "Faults" is a different name and a closing tag does not count, so no fault is open when the
  // faultstring arrives.
  EXPECT_EQ(run("<Faults>x</Faults></Fault><faultstring>y</faultstring>", 2), "");
  EXPECT_EQ(run("<fault>x</fault>", 2), "");
}

}  // namespace
}  // namespace deskrelay::helpdesk
