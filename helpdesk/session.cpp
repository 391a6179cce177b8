// Login and query over a Transport: the SOAP envelopes, and the rule that
// only a whole answer counts, with the error texts the tools pass up.
#include "helpdesk/session.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "helpdesk/scanners.h"

namespace deskrelay::helpdesk {
namespace {

// The four namespace names are identifiers that an XML reader compares as plain strings and never
// fetches, so they must stay byte for byte as they are.
constexpr std::string_view kXSI = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kXSD = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view kENV = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kENC = "http://schemas.xmlsoap.org/soap/encoding/";

// "&" first, then "<", then ">": the ampersands just written stay as they are.
void appendEscaped(std::string& out, std::string_view s) {
  // Each input byte is looked at once, so "a<b&c" becomes "a&lt;b&amp;c" and no written entity is
  // escaped again. Quotes pass through because the values stand in element text, where a quote has
  // no meaning.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

template <class... Parts>
void appendAll(std::string& out, const Parts&... parts) {
  (out.append(parts), ...);
}

// What a tool may use of one POST. An answer counts only when it arrived
// whole: a body cut short would pass for a shorter answer (a report missing
// rows, a ticket missing activities), so it fails like no answer at all,
// and so does our own time limit, whenever it struck.
std::expected<std::string, std::string> judged(PostOutcome&& outcome, std::string_view failed) {
  return std::visit(
      [&](auto&& o) -> std::expected<std::string, std::string> {
        using T = std::decay_t<decltype(o)>;
        // Complete is the one alternative that yields a value. Every other one must have a
        // `message` that can be added to a string, or this branch does not compile.
        if constexpr (std::is_same_v<T, Complete>) {
          return std::move(o.setCookie);
        } else {
          return std::unexpected(std::string(failed) + o.message);
        }
      },
      std::move(outcome));
}

// Goes by position in the variant, so the cases must follow the order of PostOutcome's
// alternatives: index 1 is reported as CutShort, and whatever is past 2 as TimedOut. It only reads
// the outcome and is called before judged(), which moves from it.
RequestOutcome outcomeOf(const PostOutcome& o) {
  switch (o.index()) {
    case 0: return RequestOutcome::Ok;
    case 1: return RequestOutcome::CutShort;
    case 2: return RequestOutcome::NoAnswer;
    default: return RequestOutcome::TimedOut;
  }
}

// Times one request for the call's observer, if it has one.
class Watch {
 public:
  // The clock starts here, so a Watch is made after the envelope is built and right before the
  // post. Building the envelope is not counted.
  Watch(const HelpDesk& hd, RequestKind kind)
      : observer_(hd.observer), kind_(kind), start_(std::chrono::steady_clock::now()) {}
  void done(RequestOutcome outcome) const {
    if (observer_ != nullptr) observer_->requestDone(kind_, outcome, std::chrono::steady_clock::now() - start_);
  }

 private:
  // Borrowed from the HelpDesk and may be null, in which case done() does nothing.
  RequestObserver* observer_;
  RequestKind kind_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::string buildLoginSOAP(const Settings& settings) {
  std::string s;
  // Room for the fixed text and the raw values. Escaping can need more, and then the string grows
  // by itself.
  s.reserve(640 + settings.user.size() + settings.pass.size() + settings.company.size());
  appendAll(s, "<soapenv:Envelope xmlns:xsi=\"", kXSI, "\" xmlns:xsd=\"", kXSD,
            "\" xmlns:soapenv=\"", kENV, "\" xmlns:urn=\"urn:main\">\n",
            "    <soapenv:Header/>\n",
            "    <soapenv:Body>\n",
            "        <urn:login soapenv:encodingStyle=\"", kENC, "\">\n",
            "            <login xsi:type=\"xsd:string\">");
  appendEscaped(s, settings.user);  // raw values could break the envelope
  s += "</login>\n            <passwd xsi:type=\"xsd:string\">";
  appendEscaped(s, settings.pass);
  s += "</passwd>\n            <company xsi:type=\"xsd:string\">";
  appendEscaped(s, settings.company);
  appendAll(s, "</company>\n",
            "        </urn:login>\n",
            "    </soapenv:Body>\n",
            "</soapenv:Envelope>");
  return s;
}

// The token goes in as it is: it is a slice of the login's XML that holds no '<' and still has its
// entities. The statement is escaped although it stands in CDATA, because the CDATA text is itself
// an XML document. This also keeps a "]]>" in the SQL from ending the section, since it is written
// as "]]&gt;".
std::string buildQuerySOAP(std::string_view token, std::string_view sql) {
  std::string s;
  // An eighth more for escaping: 800 bytes of SQL get 100 spare bytes, enough for 33 '<' at three
  // extra bytes each.
  s.reserve(720 + token.size() + sql.size() + sql.size() / 8);
  appendAll(s, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"", kENV, "\" xmlns:ns1=\"urn:main\" xmlns:xsd=\"",
            kXSD, "\" xmlns:xsi=\"", kXSI, "\" xmlns:SOAP-ENC=\"", kENC,
            "\" SOAP-ENV:encodingStyle=\"", kENC, "\">\n",
            "<SOAP-ENV:Body>\n",
            "<ns1:getSqlQueryResult>\n",
            "<auth xsi:type=\"xsd:string\">", token, "</auth>\n",
            "<xmlValue xsi:type=\"xsd:string\">\n",
            "<![CDATA[\n",
            "    <wsqualitor>\n",
            "        <contents>\n",
            "            <data>\n",
            "              <dsquery>");
  appendEscaped(s, sql);
  appendAll(s, "</dsquery>\n",
            "            </data>\n",
            "        </contents>\n",
            "    </wsqualitor>\n",
            "]]>\n",
            "</xmlValue>\n",
            "</ns1:getSqlQueryResult>\n",
            "</SOAP-ENV:Body>\n",
            "</SOAP-ENV:Envelope>");
  return s;
}

std::expected<Session, std::string> qualitorLogin(const HelpDesk& hd) {
  const std::string envelope = buildLoginSOAP(hd.settings);
  std::string body;
  const HttpRequest req{hd.settings.url, "application/xml", "", envelope};
  const Watch watch(hd, RequestKind::Login);
  // The body is gathered whole because findLoginToken needs the full text and cannot resume
  // between chunks.
  PostOutcome outcome = hd.transport.post(req, [&](std::string_view chunk) { body.append(chunk); });
  const RequestOutcome sorted = outcomeOf(outcome);
  // Judged before the token is looked for, so a token found in a broken-off body is never used.
  auto cookie = judged(std::move(outcome), "login request failed: ");
  if (!cookie) {
    watch.done(sorted);
    return std::unexpected(std::move(cookie.error()));
  }
  const std::optional<std::string_view> token = scan::findLoginToken(body);
  if (!token) {
    watch.done(RequestOutcome::Fault);
    return std::unexpected(std::string("token not found in login response"));
  }
  watch.done(RequestOutcome::Ok);
  // The token is a view into `body`, which ends with this function, so it is copied here.
  return Session{std::string(*token), std::move(*cookie)};
}

std::expected<void, std::string> qualitorQuery(const HelpDesk& hd, const Session& s,
                                               std::string_view sql, const ChunkSink& body) {
  const std::string envelope = buildQuerySOAP(s.token, sql);
  const HttpRequest req{hd.settings.url, "text/xml; charset=utf-8", s.cookie, envelope};
  scan::FaultScanner fault;  // a database error must not read as "no rows"
  const Watch watch(hd, RequestKind::Query);
  PostOutcome outcome = hd.transport.post(req, [&](std::string_view chunk) {
    // The scanner sees the chunk first, so the chunk that completes the Fault tag is already
    // withheld. Chunks before it have reached the sink.
    fault.feed(chunk);
    if (!fault.fault()) body(chunk);
  });
  const RequestOutcome sorted = outcomeOf(outcome);
  // A transfer failure goes before a fault: a fault seen in a body that then broke off is reported
  // as "query request failed".
  auto answer = judged(std::move(outcome), "query request failed: ");
  if (!answer) {
    watch.done(sorted);
    return std::unexpected(std::move(answer.error()));
  }
  if (fault.fault()) {
    watch.done(RequestOutcome::Fault);
    return std::unexpected(fault.message());
  }
  watch.done(RequestOutcome::Ok);
  return {};
}

std::expected<void, std::string> loginAndQuery(const HelpDesk& hd, std::span<const Query> queries) {
  auto session = qualitorLogin(hd);
  if (!session) return std::unexpected(std::move(session.error()));
  // q.sql() runs right before its own request, after the earlier answers have streamed. With no
  // queries, only the login is sent.
  for (const Query& q : queries) {
    auto sent = qualitorQuery(hd, *session, q.sql(), q.body);
    if (!sent) return sent;
  }
  return {};
}

}  // namespace deskrelay::helpdesk
