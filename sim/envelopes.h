// The two request envelopes, byte for byte as deskrelay sends
// them, for the simulator's tests (header-only: the end-to-end tests use it
// without linking the simulator). The product has its own builders; the
// simulator never links them.
#ifndef DESKRELAY_SIM_ENVELOPES_H_
#define DESKRELAY_SIM_ENVELOPES_H_

#include <string>
#include <string_view>

namespace deskrelay::sim::envelopes {

// Joins fixed text and the three arguments in order: user, then password, then company. The line
// breaks and indentation inside the literals are part of the result, so reformatting them changes
// the bytes sent. No newline follows the closing tag.
inline std::string login(std::string_view user, std::string_view pass, std::string_view company) {
  std::string s =
      "<soapenv:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:urn=\"urn:main\">\n"
      "    <soapenv:Header/>\n"
      "    <soapenv:Body>\n"
      "        <urn:login soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
      "            <login xsi:type=\"xsd:string\">";
  s += user;
  s += "</login>\n            <passwd xsi:type=\"xsd:string\">";
  s += pass;
  s += "</passwd>\n            <company xsi:type=\"xsd:string\">";
  s += company;
  s +=
      "</company>\n"
      "        </urn:login>\n"
      "    </soapenv:Body>\n"
      "</soapenv:Envelope>";
  return s;
}

// "&" then "<" then ">" escaped, as the SQL text is escaped.
inline std::string escapeSql(std::string_view sql) {
  // Works in a single pass over the input, so the "&" of an entity just written is not escaped
  // again: "a<b&c" becomes "a&lt;b&amp;c".
  std::string out;
  for (char c : sql) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Places one XML document inside another: the outer envelope carries the wsqualitor document as
// CDATA text, which a receiver has to parse a second time to reach the SQL.
inline std::string query(std::string_view token, std::string_view sql) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:ns1=\"urn:main\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
      "<SOAP-ENV:Body>\n"
      "<ns1:getSqlQueryResult>\n"
      "<auth xsi:type=\"xsd:string\">";
  s += token;
  s +=
      "</auth>\n"
      "<xmlValue xsi:type=\"xsd:string\">\n"
      "<![CDATA[\n"
      "    <wsqualitor>\n"
      "        <contents>\n"
      "            <data>\n"
      "              <dsquery>";
  // An XML parser leaves entities inside CDATA as they are, so this escaping is for the parse of
  // the inner document. Because ">" is escaped too, a "]]>" in the SQL cannot close the CDATA
  // section early.
  s += escapeSql(sql);
  s +=
      "</dsquery>\n"
      "            </data>\n"
      "        </contents>\n"
      "    </wsqualitor>\n"
      "]]>\n"
      "</xmlValue>\n"
      "</ns1:getSqlQueryResult>\n"
      "</SOAP-ENV:Body>\n"
      "</SOAP-ENV:Envelope>";
  return s;
}

}  // namespace deskrelay::sim::envelopes

#endif  // DESKRELAY_SIM_ENVELOPES_H_
