// The two envelopes byte for byte, written out here independently
// of session.cpp.
#include <gtest/gtest.h>

#include "helpdesk/session.h"

namespace deskrelay::helpdesk {
namespace {

// Expected login request, with a %s marker where the user, password and company go, in that order.
// The raw literal keeps each newline and indent as part of the text, so reindenting these lines
// changes what the tests expect.
constexpr std::string_view kLoginTemplate =
    R"(<soapenv:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:urn="urn:main">
    <soapenv:Header/>
    <soapenv:Body>
        <urn:login soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
            <login xsi:type="xsd:string">%s</login>
            <passwd xsi:type="xsd:string">%s</passwd>
            <company xsi:type="xsd:string">%s</company>
        </urn:login>
    </soapenv:Body>
</soapenv:Envelope>)";

// The first %s, the token, sits in plain element text; the second, the SQL, sits inside the CDATA
// section.
constexpr std::string_view kQueryTemplate =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns1="urn:main" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/" SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
<SOAP-ENV:Body>
<ns1:getSqlQueryResult>
<auth xsi:type="xsd:string">%s</auth>
<xmlValue xsi:type="xsd:string">
<![CDATA[
    <wsqualitor>
        <contents>
            <data>
              <dsquery>%s</dsquery>
            </data>
        </contents>
    </wsqualitor>
]]>
</xmlValue>
</ns1:getSqlQueryResult>
</SOAP-ENV:Body>
</SOAP-ENV:Envelope>)";

// Replaces the markers from left to right, one per value. A value without a marker left makes find
// return npos, and replace then throws std::out_of_range.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  std::string out(tmpl);
  size_t at = 0;
  for (std::string_view v : values) {
    at = out.find("%s", at);
    out.replace(at, 2, v);
    // Resuming after the inserted text keeps a "%s" within a value from being taken for the next
    // marker.
    at += v.size();
  }
  return out;
}

TEST(Envelope, TemplateLengths) {
  EXPECT_EQ(kLoginTemplate.size(), 546u);
  EXPECT_EQ(kQueryTemplate.size(), 712u);
}

TEST(Envelope, Login) {
  Settings s;
  s.user = "svc";
  s.pass = "";
  s.company = "1";
  EXPECT_EQ(buildLoginSOAP(s), fill(kLoginTemplate, {"svc", "", "1"}));
  // Three two-byte markers go out and "svc" plus "1" come in: 546 - 6 + 4 = 544.
  EXPECT_EQ(buildLoginSOAP(s).size(), 546u - 6 + 4);
  EXPECT_NE(buildLoginSOAP(s).find("<passwd xsi:type=\"xsd:string\"></passwd>"), std::string::npos);
  // Surrounding blanks must reach the envelope untrimmed.
  s.company = " 2 ";
  EXPECT_EQ(buildLoginSOAP(s), fill(kLoginTemplate, {"svc", "", " 2 "}));
}

TEST(Envelope, LoginValuesEscaped) {
  // "&" then "<" then ">" escaped in the three values, so any password can log in.
  Settings s;
  s.user = "a&b";
  // With & escaped first, the typed "&lt;" becomes "&amp;lt;", while the bare < becomes "&lt;";
  // quotes stay as they are.
  s.pass = "p<&lt;>\"'";
  s.company = ">";
  EXPECT_EQ(buildLoginSOAP(s), fill(kLoginTemplate, {"a&amp;b", "p&lt;&amp;lt;&gt;\"'", "&gt;"}));
}

TEST(Envelope, Query) {
  EXPECT_EQ(buildQuerySOAP("tok", "SELECT 1"), fill(kQueryTemplate, {"tok", "SELECT 1"}));
  // Empty values leave just the template less its two markers, 708 bytes.
  EXPECT_EQ(buildQuerySOAP("", "").size(), 712u - 4);
  // The token goes in unchanged; the SQL escaped & first, then <, then >.
  EXPECT_EQ(buildQuerySOAP("a&amp;b", "x ]]> y &lt; z <> 'q' \"d\"\n"),
            fill(kQueryTemplate, {"a&amp;b", "x ]]&gt; y &amp;lt; z &lt;&gt; 'q' \"d\"\n"}));
  // Escaping turns the SQL into "a]]&gt;b", so it can't end the section early.
  const std::string env = buildQuerySOAP("t", "a]]>b");
  EXPECT_EQ(env.find("]]>"), env.rfind("]]>"));  // the CDATA section ends only at line 15
}

}  // namespace
}  // namespace deskrelay::helpdesk
