// The SOAP 1.1 envelope of every answer the help desk gives, as the
// simulator writes it: the opening (XML declaration, namespaces, Body) and
// closing of the envelope, and of the one element inside its Body for each
// operation. Header only, so that the benchmarks' stand-in help desk answers
// in the very same shape without linking the simulator.
#ifndef DESKRELAY_SIM_ANSWER_ENVELOPE_H_
#define DESKRELAY_SIM_ANSWER_ENVELOPE_H_

#include <string_view>

namespace deskrelay::sim::answer {

inline constexpr std::string_view kOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:ns1=\"urn:main\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<SOAP-ENV:Body>";
inline constexpr std::string_view kClose = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// login: the result is the session token.
inline constexpr std::string_view kLoginOpen = "<ns1:loginResponse><result xsi:type=\"xsd:string\">";
inline constexpr std::string_view kLoginClose = "</result></ns1:loginResponse>";

// getSqlQueryResult: the result is the rows document, entity-escaped.
inline constexpr std::string_view kQueryOpen =
    "<ns1:getSqlQueryResultResponse><result xsi:type=\"xsd:string\">";
inline constexpr std::string_view kQueryClose = "</result></ns1:getSqlQueryResultResponse>";

}  // namespace deskrelay::sim::answer

#endif  // DESKRELAY_SIM_ANSWER_ENVELOPE_H_
