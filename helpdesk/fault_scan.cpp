// FaultScanner: spots a SOAP Fault in a query answer as it streams past and
// keeps its faultstring, bounded (contract in scanners.h).
#include <algorithm>
#include <cstring>

#include "helpdesk/extract.h"
#include "helpdesk/scanners.h"
#include "text/space.h"

namespace deskrelay::helpdesk::scan {
namespace {

// Both caps bound the memory held while streaming; kMaxText counts raw bytes, before entities are
// decoded.
constexpr size_t kMaxName = 64;
constexpr size_t kMaxText = 4096;

inline bool endsName(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>' || c == '<';
}

// Drops an incomplete UTF-8 sequence left at the end by the length cap.
std::string_view dropCutChar(std::string_view s) {
  // k counts trailing continuation bytes, three at most. For "a\xE2\x82", k is 1 and the lead
  // needs 3 bytes but has 2, so both are removed; a complete "\xC3\xA9" stays.
  size_t k = 0;
  while (k < 3 && k < s.size() && (static_cast<unsigned char>(s[s.size() - 1 - k]) & 0xC0) == 0x80) ++k;
  if (k >= s.size()) return s;
  const unsigned char lead = static_cast<unsigned char>(s[s.size() - 1 - k]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (lead >= 0xC0 && need > k + 1) s.remove_suffix(k + 1);
  return s;
}

}  // namespace

// Falls back to kText unless the name opens a faultstring inside a fault. Closing tags and names
// over the cap never match.
void FaultScanner::endName() {
  state_ = kText;
  if (closing_ || tooLong_) return;
  const size_t colon = name_.rfind(':');
  // Only the part after the last colon is compared, so any namespace prefix will do.
  const std::string_view local =
      colon == std::string::npos ? std::string_view(name_) : std::string_view(name_).substr(colon + 1);
  if (local == "Fault") {
    fault_ = true;
  } else if (fault_ && local == "faultstring") {
    state_ = kFaultStringTag;
    lastTagByte_ = 0;
  }
}

// All progress is kept in members, so a chunk may end anywhere, even inside a name or tag.
void FaultScanner::feed(std::string_view c) {
  const size_t n = c.size();
  size_t i = 0;
  while (i < n) {
    switch (state_) {
      case kFinished:
        return;
      case kText: {
        const void* lt = std::memchr(c.data() + i, '<', n - i);
        if (!lt) return;
        i = static_cast<size_t>(static_cast<const char*>(lt) - c.data()) + 1;
        state_ = kName;
        name_.clear();
        closing_ = false;
        tooLong_ = false;
        nameStart_ = true;
        break;
      }
      case kName:
        while (i < n && state_ == kName) {
          const char ch = c[i];
          if (nameStart_) {
            // Only a '/' right after '<' marks a closing tag; a later one ends the name, as in
            // "<Fault/>".
            nameStart_ = false;
            if (ch == '/') {
              closing_ = true;
              ++i;
              continue;
            }
          }
          if (endsName(ch)) {
            endName();  // ch is looked at again: it may open the next tag
            break;
          }
          // A 65th byte sets tooLong_, so a truncated name is never compared as if it were whole.
          if (name_.size() < kMaxName) name_ += ch;
          else tooLong_ = true;
          ++i;
        }
        break;
      case kFaultStringTag:
        while (i < n) {
          const char ch = c[i++];
          if (ch == '>') {
            // A '/' just before '>' means the element is empty, so there is no text to collect.
            state_ = lastTagByte_ == '/' ? kFinished : kFaultStringText;
            break;
          }
          lastTagByte_ = ch;
        }
        break;
      case kFaultStringText: {
        const void* lt = std::memchr(c.data() + i, '<', n - i);
        const size_t end = lt ? static_cast<size_t>(static_cast<const char*>(lt) - c.data()) : n;
        // Each append takes at most the room left, so the subtraction cannot wrap; bytes past the
        // cap are dropped while the search for '<' goes on.
        const size_t room = kMaxText - text_.size();
        text_.append(c.substr(i, std::min(room, end - i)));
        if (!lt) return;
        state_ = kFinished;
        return;
      }
    }
  }
}

std::string FaultScanner::message() const {
  // An empty string means no fault was seen; a fault without text still gives "query fault".
  if (!fault_) return "";
  std::string_view raw = text_;
  // Text at the cap may end inside a character, so the cut is repaired before decoding.
  if (raw.size() >= kMaxText) raw = dropCutChar(raw);
  const std::string decoded = decodeEntities(raw);
  const std::string_view t = text::trimSpace(decoded);
  if (t.empty()) return "query fault";
  return "query fault: " + std::string(t);
}

}  // namespace deskrelay::helpdesk::scan
