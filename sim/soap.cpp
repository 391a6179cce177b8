/*
 * Reads SOAP requests by scanning for tags, without building a tree, and writes the answers by
 * appending to strings. Lookups compare local names, so namespace prefixes do not matter to them.
 * A query answer carries a second XML document as escaped text, which is why XmlRowsSink escapes
 * markup once and cell values twice. The sink expects beginResultSet before the rows of each
 * result set, and finish once at the end.
 */
#include "sim/soap.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "sim/answer_envelope.h"
#include "text/utf8.h"

namespace deskrelay::sim {
namespace {

// The rows document, before the outer escaping.
constexpr std::string_view kRowsOpen = "<wsqualitor><contents><data>";
constexpr std::string_view kRowsClose = "</data></contents></wsqualitor>";

// Appends `s` with each of & < > " replaced by its entry in `reps`.
void appendReplacing(std::string& out, std::string_view s, const std::array<std::string_view, 4>& reps) {
  // Start of the run not yet copied. For "a<b", i = 1 appends "a" and the replacement, plain
  // becomes 2, and the last append adds "b".
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    size_t k;
    switch (s[i]) {
      case '&': k = 0; break;
      case '<': k = 1; break;
      case '>': k = 2; break;
      case '"': k = 3; break;
      default: continue;
    }
    out.append(s.substr(plain, i - plain));
    out.append(reps[k]);
    plain = i + 1;
  }
  out.append(s.substr(plain));
}

// Escapes twice in one pass: the value inside the rows document, and that
// document inside the result element.
void appendEscapedTwice(std::string& out, std::string_view s) {
  appendReplacing(out, s, {"&amp;amp;", "&amp;lt;", "&amp;gt;", "&amp;quot;"});
}

// Bytes from 0x80 up pass, so UTF-8 letters in names are accepted without decoding.
bool isNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool isNameChar(unsigned char c) { return isNameStart(c) || std::isdigit(c) || c == '-' || c == '.'; }

std::string_view localPart(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// Reads a start tag at xml[pos] == '<'. Sets the qualified name, the offset
// after the tag, and whether it closes itself. False when it is no start tag.
bool readStartTag(std::string_view xml, size_t pos, std::string_view& qname, size_t& after, bool& selfClosing) {
  size_t i = pos + 1;
  // End tags, comments, CDATA and processing instructions fail here, as their second character
  // starts no name.
  if (i >= xml.size() || !isNameStart(static_cast<unsigned char>(xml[i]))) return false;
  size_t nameStart = i;
  while (i < xml.size() && (isNameChar(static_cast<unsigned char>(xml[i])) || xml[i] == ':')) ++i;
  qname = xml.substr(nameStart, i - nameStart);
  // Inside quotes a > belongs to the attribute value and does not end the tag.
  char quote = 0;
  for (; i < xml.size(); ++i) {
    char c = xml[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      selfClosing = i > pos && xml[i - 1] == '/';
      after = i + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

void appendXmlEscaped(std::string& out, std::string_view s) {
  appendReplacing(out, s, {"&amp;", "&lt;", "&gt;", "&quot;"});
}

std::string xmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  appendXmlEscaped(out, s);
  return out;
}

std::string xmlUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    // The highest code point, &#1114111;, has its semicolon 9 places after the &, so the limit of
    // 12 still leaves room for a few leading zeros.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += s[i];
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    if (ent == "lt") {
      out += '<';
    } else if (ent == "gt") {
      out += '>';
    } else if (ent == "amp") {
      out += '&';
    } else if (ent == "quot") {
      out += '"';
    } else if (ent == "apos") {
      out += '\'';
    } else if (ent.size() > 1 && ent[0] == '#') {
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      std::string digits(ent.substr(hex ? 2 : 1));
      char* end = nullptr;
      unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // digits.empty() has to be tested before *end, because end is still null in that case.
      if (digits.empty() || *end != '\0' || cp == 0 || cp > 0x10FFFF) {
        out += s[i];
        continue;
      }
      text::appendUtf8(out, static_cast<char32_t>(cp));
    } else {
      // An unknown entity keeps its & and the scan goes on with the next character, so "& b &lt;"
      // still becomes "& b <".
      out += s[i];
      continue;
    }
    i = semi;
  }
  return out;
}

// Returns the first element of that local name that holds only text and CDATA, with one level of
// escaping removed from the text. An empty element gives an empty string, a missing one nullopt.
// Service::query relies on this twice: once to unwrap xmlValue, then to find dsquery in the
// result.
std::optional<std::string> elementText(std::string_view xml, std::string_view localName) {
  size_t pos = 0;
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    // Skipped whole, so tags quoted in CDATA are not taken for elements.
    if (xml.compare(pos, 9, "<![CDATA[") == 0) {
      size_t end = xml.find("]]>", pos + 9);
      if (end == std::string_view::npos) return std::nullopt;
      pos = end + 3;
      continue;
    }
    if (xml.compare(pos, 4, "<!--") == 0) {
      size_t end = xml.find("-->", pos + 4);
      if (end == std::string_view::npos) return std::nullopt;
      pos = end + 3;
      continue;
    }
    std::string_view qname;
    size_t after = 0;
    bool selfClosing = false;
    if (!readStartTag(xml, pos, qname, after, selfClosing)) {
      ++pos;
      continue;
    }
    if (localPart(qname) != localName) {
      pos = after;
      continue;
    }
    if (selfClosing) return std::string();
    // Text and CDATA up to the closing tag; a child element (or anything
    // else) disqualifies it, and the search goes on after its start tag.
    std::string text;
    size_t i = after;
    while (i < xml.size()) {
      size_t lt = xml.find('<', i);
      if (lt == std::string_view::npos) break;
      text += xmlUnescape(xml.substr(i, lt - i));
      if (xml.compare(lt, 9, "<![CDATA[") == 0) {
        size_t end = xml.find("]]>", lt + 9);
        if (end == std::string_view::npos) break;
        // CDATA is copied without unescaping: &lt; stays four characters here but becomes < in
        // plain text.
        text.append(xml.substr(lt + 9, end - lt - 9));
        i = end + 3;
        continue;
      }
      if (xml.compare(lt, 2, "</") == 0) {
        size_t close = xml.find('>', lt);
        std::string_view closeName = xml.substr(lt + 2, close == std::string_view::npos ? 0 : close - lt - 2);
        while (!closeName.empty() && std::isspace(static_cast<unsigned char>(closeName.back())))
          closeName.remove_suffix(1);
        // The end tag must repeat the prefix too. One without a > gives an empty name, which
        // cannot match.
        if (closeName == qname) return text;
      }
      break;
    }
    // Resuming just inside the element finds a nested one of the same name. When a login element
    // holds a child login with the text demo, the outer one fails on its child and the inner one
    // returns "demo".
    pos = after;
  }
  return std::nullopt;
}

std::optional<std::string> soapOperation(std::string_view xml) {
  size_t pos = 0;
  bool inBody = false;
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    std::string_view qname;
    size_t after = 0;
    bool selfClosing = false;
    if (!readStartTag(xml, pos, qname, after, selfClosing)) {
      ++pos;
      continue;
    }
    if (inBody) return std::string(localPart(qname));
    // A self-closing Body holds no operation, so an element after it must not be taken for one.
    if (localPart(qname) == "Body" && !selfClosing) inBody = true;
    pos = after;
  }
  return std::nullopt;
}

std::string loginResponse(std::string_view token) {
  std::string out(answer::kOpen);
  out += answer::kLoginOpen;
  appendXmlEscaped(out, token);
  out += answer::kLoginClose;
  out += answer::kClose;
  return out;
}

std::string faultResponse(std::string_view code, std::string_view message) {
  std::string out(answer::kOpen);
  out += "<SOAP-ENV:Fault><faultcode>";
  appendXmlEscaped(out, code);
  out += "</faultcode><faultstring>";
  appendXmlEscaped(out, message);
  out += "</faultstring></SOAP-ENV:Fault>";
  out += answer::kClose;
  return out;
}

// Makes a column name usable as a tag by turning each unfit byte, a colon included, into an
// underscore. Digits are unfit only in first place: "1 a2" becomes "__a2".
std::string elementName(std::string_view column) {
  std::string out;
  for (size_t i = 0; i < column.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(column[i]);
    bool ok = out.empty() ? isNameStart(c) : isNameChar(c);
    out += ok ? static_cast<char>(c) : '_';
  }
  return out.empty() ? "COLUMN" : out;
}

XmlRowsSink::XmlRowsSink() {
  body_.reserve(4096);
  body_ += answer::kOpen;
  body_ += answer::kQueryOpen;
  appendXmlEscaped(body_, kRowsOpen);
  prefixSize_ = body_.size();
}

void XmlRowsSink::beginResultSet(const std::vector<std::string>& columns) {
  // Drops the rows of an earlier result set, so a batch with several answers with the last one;
  // the opening up to prefixSize_ stays.
  body_.resize(prefixSize_);
  rows_ = 0;
  openTags_.clear();
  closeTags_.clear();
  for (const std::string& c : columns) {
    std::string name = elementName(c);
    // Escaped here once per result set, so that row() can append the tags as they are.
    openTags_.push_back(xmlEscape("<" + name + ">"));
    closeTags_.push_back(xmlEscape("</" + name + ">"));
  }
}

void XmlRowsSink::row(std::span<const Cell> cells) {
  ++rows_;
  body_ += "&lt;dataitem&gt;";
  // Cells beyond the announced columns have no tags and are left out.
  for (size_t i = 0; i < cells.size() && i < openTags_.size(); ++i) {
    body_ += openTags_[i];
    // A null cell leaves its element empty, so it reads the same as empty text.
    if (!cells[i].null) appendEscapedTwice(body_, cells[i].text());
    body_ += closeTags_[i];
  }
  body_ += "&lt;/dataitem&gt;";
}

std::string XmlRowsSink::finish() {
  appendXmlEscaped(body_, kRowsClose);
  body_ += answer::kQueryClose;
  body_ += answer::kClose;
  // Moves the text out, so the sink is spent after this call.
  return std::move(body_);
}

}  // namespace deskrelay::sim
