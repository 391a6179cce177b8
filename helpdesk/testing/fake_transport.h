// A Transport for unit tests: records every request and answers from a
// queue, delivering each body in chunks of `chunkSize` bytes so that the
// streaming paths are exercised. Header-only; tests only.
#ifndef DESKRELAY_HELPDESK_TESTING_FAKE_TRANSPORT_H_
#define DESKRELAY_HELPDESK_TESTING_FAKE_TRANSPORT_H_

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "helpdesk/session.h"
#include "helpdesk/transport.h"

namespace deskrelay::helpdesk::testing {

struct RecordedRequest {
  std::string url, contentType, cookie, body;
};

// `body` is delivered, then the post ends with `outcome` (whose cookie, for
// an answer, is `setCookie`).
struct CannedAnswer {
  std::string body;
  PostOutcome outcome;
};

class FakeTransport : public Transport {
 public:
  std::vector<RecordedRequest> requests;
  std::deque<CannedAnswer> answers;
  size_t chunkSize = 7;

  void answer(std::string body, std::string setCookie = "") {
    answers.push_back({std::move(body), Complete{std::move(setCookie)}});
  }
  // No answer: nothing reaches the sink.
  void fail(std::string message) {
    answers.push_back({"", NoAnswer{NoAnswerCause::Network, std::move(message)}});
  }
  // The head and `part` of a body arrive, then the transfer breaks off.
  void cutShort(std::string part, std::string message, std::string setCookie = "") {
    answers.push_back({std::move(part), CutShort{std::move(setCookie), std::move(message)}});
  }
  // The time limit passes after `part` of a body (none: before the head).
  void timeOut(std::string part, std::string message, bool headArrived) {
    answers.push_back({std::move(part), TimedOut{headArrived, std::move(message)}});
  }

  PostOutcome post(const HttpRequest& req, const ChunkSink& sink) override {
    requests.push_back({std::string(req.url), std::string(req.contentType),
                        std::string(req.cookie), std::string(req.body)});
    if (answers.empty()) return NoAnswer{NoAnswerCause::Network, "no canned answer left"};
    CannedAnswer a = std::move(answers.front());
    answers.pop_front();
    for (size_t i = 0; i < a.body.size(); i += chunkSize) {
      sink(std::string_view(a.body).substr(i, std::min(chunkSize, a.body.size() - i)));
    }
    return std::move(a.outcome);
  }
};

// A fake transport with the settings of a loopback help desk, ready to hand
// to a tool.
struct FakeHelpDesk {
  FakeTransport fake;
  Settings settings = [] {
    Settings s;
    s.url = "http://127.0.0.1:9/ws";
    s.user = "u";
    s.pass = "p";
    return s;
  }();
  HelpDesk hd{fake, settings};
};

// A login answer that yields `token`.
inline std::string loginAnswer(const std::string& token) {
  return "<SOAP-ENV:Envelope><SOAP-ENV:Body><ns1:loginResponse><result xsi:type=\"xsd:string\">" +
         token + "</result></ns1:loginResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A query answer holding `rows` (each a sequence of <COL>value</COL> elements
// already entity-escaped once), escaped once more inside <result>.
inline std::string queryAnswer(const std::vector<std::string>& rows) {
  std::string inner;
  for (const auto& r : rows) inner += "<dataitem>" + r + "</dataitem>";
  std::string esc;
  for (char c : inner) {
    switch (c) {
      case '&': esc += "&amp;"; break;
      case '<': esc += "&lt;"; break;
      case '>': esc += "&gt;"; break;
      case '"': esc += "&quot;"; break;
      default: esc += c;
    }
  }
  return "<SOAP-ENV:Envelope><SOAP-ENV:Body><ns1:getSqlQueryResultResponse>"
         "<result xsi:type=\"xsd:string\">" + esc +
         "</result></ns1:getSqlQueryResultResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

}  // namespace deskrelay::helpdesk::testing

#endif  // DESKRELAY_HELPDESK_TESTING_FAKE_TRANSPORT_H_
