/*
 * Tests the SOAP layer from the inside out. The string helpers and the row sink are called
 * directly, then whole envelopes go through Service::handle against a small generated database.
 * Answers are mostly read back with the client's own extraction functions, so a change in their
 * shape fails here even if the XML stays well-formed. The service tests share one flow: log in,
 * take the token from the result and the cookie from the reply, then send a query with both.
 */
#include "sim/soap.h"

#include <gtest/gtest.h>

#include <regex>

#include "helpdesk/extract.h"
#include "helpdesk/testing/whole_body.h"
#include "sim/envelopes.h"
#include "sim/generator.h"
#include "sim/server.h"

namespace deskrelay::sim {
namespace {

// Answers are read with deskrelay's own scanners.
using helpdesk::extractField;
using helpdesk::testing::extractDataItems;
using helpdesk::testing::extractResult;

// The totals count two bytes for each "%s" put in, so even one blank or newline changed in a
// template shows up here.
TEST(Envelopes, LoginAndQueryTemplatesKeepTheirByteLengths) {
  EXPECT_EQ(envelopes::login("%s", "%s", "%s").size(), 546u);
  EXPECT_EQ(envelopes::query("%s", "%s").size(), 712u);
}

// The password goes in already escaped and must come out decoded once. A login carries no token
// element, so asking for "auth" gives nullopt, not an empty string.
TEST(ElementText, ReadsTheLoginMembersWithEntitiesDecoded) {
  std::string env = envelopes::login("demo", "a&amp;b &lt;c&gt;", "1");
  EXPECT_EQ(elementText(env, "login").value(), "demo");
  EXPECT_EQ(elementText(env, "passwd").value(), "a&b <c>");
  EXPECT_EQ(elementText(env, "company").value(), "1");
  EXPECT_EQ(soapOperation(env).value(), "login");
  EXPECT_FALSE(elementText(env, "auth"));
}

// The SQL holds a "]]>", which would end a CDATA section early if written as it stands. Reading
// takes two steps: xmlValue yields an inner document as text, and dsquery is then looked up in
// that text.
TEST(ElementText, ReadsTheQueryThroughTheCdata) {
  const std::string sql = "SELECT 'a<b' AS X, 1 & 2 AS Y WHERE x > 1 -- ]]>";
  std::string env = envelopes::query("tok123", sql);
  EXPECT_EQ(soapOperation(env).value(), "getSqlQueryResult");
  EXPECT_EQ(elementText(env, "auth").value(), "tok123");
  auto inner = elementText(env, "xmlValue");
  ASSERT_TRUE(inner);
  EXPECT_EQ(elementText(*inner, "dsquery").value(), sql);
}

// A self-closed element counts as present but empty, while an unclosed one counts as missing. The
// ">" inside the quoted attribute must not end the tag, and &#233; must come out as UTF-8.
TEST(ElementText, SelfClosingAndMissing) {
  EXPECT_EQ(elementText("<a><b/></a>", "b").value(), "");
  EXPECT_FALSE(elementText("<a><b>x</a>", "b"));
  EXPECT_EQ(elementText("<x:b attr=\"1>2\">t&#233;&#x41;</x:b>", "b").value(), "téA");
}

// The two directions are not mirror images: an apostrophe is left as it is when escaping, yet
// &apos; is decoded. An unknown entity passes through unchanged.
TEST(Escaping, OnceAndBack) {
  EXPECT_EQ(xmlEscape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
  EXPECT_EQ(xmlUnescape("a&amp;b&lt;c&gt;&quot;d&apos;&unknown;"), "a&b<c>\"d'&unknown;");
}

// Each bad character becomes one underscore, so "(*)" gives three. A digit is bad only in first
// place, where it is replaced rather than prefixed: "1x" becomes "_x".
TEST(ElementNames, ColumnNamesBecomeXmlNames) {
  EXPECT_EQ(elementName("AGE_DIAS"), "AGE_DIAS");
  EXPECT_EQ(elementName("count(*)"), "count___");
  EXPECT_EQ(elementName("1x"), "_x");
  EXPECT_EQ(elementName(""), "COLUMN");
}

// The tags are escaped once and the values twice: "&" becomes "&amp;" in the rows document and
// "&amp;amp;" in the envelope. The newline stays raw, and the default-built second cell still gets
// its empty element.
TEST(XmlRowsSink, RowsAreEscapedTwiceInsideResult) {
  XmlRowsSink sink;
  sink.beginResultSet({"A", "B"});
  std::string v = "x & <y> \"z\"\nw";
  Cell cells[2] = {{v.data(), v.size(), false}, {}};
  sink.row(cells);
  std::string body = sink.finish();
  EXPECT_NE(body.find("&lt;dataitem&gt;&lt;A&gt;x &amp;amp; &amp;lt;y&amp;gt; &amp;quot;z&amp;quot;\nw&lt;/A&gt;"
                      "&lt;B&gt;&lt;/B&gt;&lt;/dataitem&gt;"),
            std::string::npos)
      << body;
  // Reading back undoes both levels and must return the very bytes of v. Asking for "a" also shows
  // that the field lookup ignores case.
  auto items = extractDataItems(extractResult(body));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(extractField(items[0], "a"), v);
  EXPECT_EQ(extractField(items[0], "B"), "");
}

// The second beginResultSet must throw away the rows already written. A set without rows still
// gives a result element, which tells an empty answer from a fault.
TEST(XmlRowsSink, OnlyTheLastResultSetStays) {
  XmlRowsSink sink;
  sink.beginResultSet({"X"});
  std::string one = "1";
  Cell c[1] = {{one.data(), 1, false}};
  sink.row(c);
  sink.beginResultSet({"Y"});
  std::string body = sink.finish();
  EXPECT_EQ(body.find("&lt;X&gt;"), std::string::npos);
  EXPECT_TRUE(extractDataItems(extractResult(body)).empty());
  EXPECT_NE(body.find("<result xsi:type=\"xsd:string\">"), std::string::npos);
}

class ServiceTest : public ::testing::Test {
 protected:
  // The order matters: tables first, then the generated rows, then the service on top. A failed
  // ASSERT here keeps the test body from running with null pointers.
  void SetUp() override {
    auto db = Database::open("", &clock_);
    ASSERT_TRUE(db);
    db_ = std::move(*db);
    ASSERT_TRUE(db_->createSchema());
    GenOptions g;
    g.tickets = 50;
    ASSERT_TRUE(generateData(*db_, g));
    service_ = std::make_unique<Service>(*db_, ServiceOptions{});
  }
  Reply login(const std::string& user = "demo", const std::string& pass = "demo") {
    return service_->handle(envelopes::login(user, pass, "1"), "");
  }
  // Gives an empty string when there is no result element or it is empty, so a refused login
  // yields no token.
  std::string tokenOf(const Reply& r) {
    std::smatch m;
    static const std::regex re("<result[^>]*>([^<]+)</result>");
    return std::regex_search(r.body, m, re) ? std::string(m[1]) : "";
  }
  // Members are destroyed in reverse order: the service goes before the database it was built on,
  // and the database before the clock whose address it was given.
  SimClock clock_{parseDateTime("2024-03-13 10:30:00")};
  std::unique_ptr<Database> db_;
  std::unique_ptr<Service> service_;
};

TEST_F(ServiceTest, LoginGivesATokenAndASessionCookie) {
  Reply r = login();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(tokenOf(r).size(), 32u);
  EXPECT_TRUE(std::regex_match(r.setCookie, std::regex("PHPSESSID=[0-9a-f]{32}; path=/; HttpOnly")));
  EXPECT_NE(tokenOf(login()), tokenOf(r));  // fresh each time
}

// A wrong password and an unknown user must both be refused, with no session cookie set.
TEST_F(ServiceTest, WrongCredentialsGiveAFaultWithoutResult) {
  for (Reply r : {login("demo", "nope"), login("nobody", "demo")}) {
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("<faultstring>"), std::string::npos);
    EXPECT_EQ(r.body.find("<result"), std::string::npos);
    EXPECT_TRUE(r.setCookie.empty());
  }
}

// A valid token is enough without a cookie, but a cookie that is sent must belong to the same
// login. The whole Set-Cookie text, attributes included, is passed back as the cookie.
TEST_F(ServiceTest, QueryNeedsAnIssuedTokenAndItsOwnCookie) {
  Reply a = login(), b = login();
  std::string sql = "SELECT 1 AS X";
  EXPECT_EQ(service_->handle(envelopes::query("deadbeef", sql), "").status, 500);
  EXPECT_EQ(service_->handle(envelopes::query(tokenOf(a), sql), "").status, 200);
  EXPECT_EQ(service_->handle(envelopes::query(tokenOf(a), sql), a.setCookie).status, 200);
  Reply wrong = service_->handle(envelopes::query(tokenOf(a), sql), b.setCookie);
  EXPECT_EQ(wrong.status, 500);
  EXPECT_NE(wrong.body.find("<faultstring>"), std::string::npos);
}

// SQLite's own message must reach the client in the fault, under the Server code.
TEST_F(ServiceTest, StatementErrorIsAServerFaultWithTheMessage) {
  Reply a = login();
  Reply r = service_->handle(envelopes::query(tokenOf(a), "SELECT * FROM nowhere"), a.setCookie);
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("<faultcode>SOAP-ENV:Server</faultcode><faultstring>no such table: nowhere</faultstring>"),
            std::string::npos)
      << r.body;
  EXPECT_EQ(r.body.find("<result"), std::string::npos);
}

// This ticket must exist even with only 50 generated. Its description holds "&", "<" and quotes,
// so it tests both escaping levels on stored data.
TEST_F(ServiceTest, TheKnownTicketComesBackAsOneDataItemWithEntitiesDecoded) {
  Reply a = login();
  Reply r = service_->handle(
      envelopes::query(tokenOf(a), "SELECT NUMERO, DESCRICAO FROM orvk_chamados WHERE NUMERO = '1081120'"),
      a.setCookie);
  ASSERT_EQ(r.status, 200);
  auto items = extractDataItems(extractResult(r.body));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(extractField(items[0], "numero"), "1081120");
  EXPECT_NE(extractField(items[0], "descricao").find("matriz & filial"), std::string::npos);
  EXPECT_NE(extractField(items[0], "descricao").find("Tráfego < 1%"), std::string::npos);
  EXPECT_NE(extractField(items[0], "descricao").find("\"Sr. Olegário\""), std::string::npos);
}

// Both statements of the batch run, and the SELECT's row is still the answer after the DELETE. The
// count is read from the database directly, past the service.
TEST_F(ServiceTest, AnInjectedStatementReallyRuns) {
  Reply a = login();
  Reply r = service_->handle(envelopes::query(tokenOf(a), "SELECT 1 AS X; DELETE FROM canary"), a.setCookie);
  ASSERT_EQ(r.status, 200);
  auto items = extractDataItems(extractResult(r.body));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(extractField(items[0], "X"), "1");
  CollectingSink sink;
  ASSERT_TRUE(db_->runBatch("SELECT COUNT(*) FROM canary", sink));
  EXPECT_EQ(sink.rows.at(0).at(0).value(), "0");
}

TEST_F(ServiceTest, UnknownOperationAndGarbageAreFaults) {
  EXPECT_EQ(service_->handle("not xml at all", "").status, 500);
  EXPECT_EQ(service_->handle("<e:Envelope xmlns:e=\"x\"><e:Body><logout/></e:Body></e:Envelope>", "").status, 500);
}

}  // namespace
}  // namespace deskrelay::sim
