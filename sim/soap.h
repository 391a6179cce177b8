// The SOAP side of the simulator: reading the envelopes that deskrelay sends
// and writing SOAP 1.1 answers in the shape deskrelay reads.
#ifndef DESKRELAY_SIM_SOAP_H_
#define DESKRELAY_SIM_SOAP_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/database.h"

namespace deskrelay::sim {

// & < > " become &amp; &lt; &gt; &quot;.
std::string xmlEscape(std::string_view s);
void appendXmlEscaped(std::string& out, std::string_view s);
// &lt; &gt; &amp; &quot; &apos; and numeric references, decoded once.
std::string xmlUnescape(std::string_view s);

// The local name (prefix dropped) of the first element inside the envelope's
// Body: "login", "getSqlQueryResult", ...; nullopt without a Body child.
std::optional<std::string> soapOperation(std::string_view envelope);

// The text of the first element named `localName` (any prefix, attributes
// allowed) whose content is text only: entities decoded, CDATA sections
// taken as they stand. Elements that hold child elements are passed over.
// nullopt when there is none.
std::optional<std::string> elementText(std::string_view xml, std::string_view localName);

inline constexpr std::string_view kSoapEnvNs = "http://schemas.xmlsoap.org/soap/envelope/";

std::string loginResponse(std::string_view token);
// A SOAP 1.1 Fault; code "SOAP-ENV:Client" or "SOAP-ENV:Server".
std::string faultResponse(std::string_view code, std::string_view message);

// Writes the query answer straight into its final form: the SOAP envelope
// whose `result` holds the rows document entity-escaped, the values inside it
// escaped once already (so twice in all). Only the last result set is kept.
class XmlRowsSink : public ResultSink {
 public:
  XmlRowsSink();
  void beginResultSet(const std::vector<std::string>& columns) override;
  void row(std::span<const Cell> cells) override;
  // The whole answer body; call once, after the batch has run.
  std::string finish();
  size_t rows() const { return rows_; }

 private:
  std::string body_;
  size_t prefixSize_ = 0;
  std::vector<std::string> openTags_, closeTags_;  // already escaped for the outer level
  size_t rows_ = 0;
};

// An element name for a column name: characters that XML does not allow in
// a name become "_"; an empty name becomes "COLUMN".
std::string elementName(std::string_view column);

}  // namespace deskrelay::sim

#endif  // DESKRELAY_SIM_SOAP_H_
