// Fuzz target: calcNormalExtra (chargeability/apportion.h) and parseFloat
// (helpdesk/values.h). The input is split at '|' into the start text, the
// end text and the minutes text. Nothing may crash; a finite number of
// minutes must give a finite normal and extra share; parseFloat gives a
// non-finite value only for a NaN or infinity word.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chargeability/apportion.h"
#include "fuzz/support.h"
#include "helpdesk/values.h"

namespace {

using namespace deskrelay;

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b = {}) {
  fuzzsupport::fail("fuzz_apportion", what, a, b);
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// [+-]?digits(.digits)? and nothing else: the plain form strtod agrees on.
bool plainDecimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t d0 = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == d0) return false;
  if (i < s.size() && s[i] == '.') {
    const size_t f0 = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == f0) return false;
  }
  return i == s.size() && s.size() <= 300;
}

void checkParseFloat(std::string_view s) {
  const double v = helpdesk::parseFloat(s);
  if (!std::isfinite(v)) {
    const std::string l = lowerAscii(s);
    if (l.find("nan") == std::string::npos && l.find("inf") == std::string::npos) {
      fail("parseFloat gave a non-finite value without a NaN or infinity word", s);
    }
  }
  if (plainDecimal(s)) {
    const std::string z(s);
    const double want = std::strtod(z.c_str(), nullptr);
    if (std::isfinite(want) && v != want) fail("parseFloat differs from strtod on a plain decimal", s);
  }
}

std::string_view nextPart(std::string_view& rest) {
  const size_t bar = rest.find('|');
  std::string_view part = rest.substr(0, bar);
  rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkParseFloat(input);

  std::string_view rest = input;
  const std::string_view inicio = nextPart(rest);
  const std::string_view fim = nextPart(rest);
  const std::string_view minutesText = nextPart(rest);
  checkParseFloat(minutesText);
  const double minutes = helpdesk::parseFloat(minutesText);

  // The three-digit form reads to the same point as the flexible one.
  for (std::string_view t : {inicio, fim}) {
    const auto ms = chargeability::parseDateTime(t, chargeability::DateForm::kMillis);
    const auto fl = chargeability::parseDateTime(t, chargeability::DateForm::kFlexible);
    if (ms && (!fl || *fl != *ms)) fail("the millisecond form reads differently when flexible", t);
  }

  const chargeability::NormalExtra r = chargeability::calcNormalExtra(inicio, fim, minutes);
  if (std::isfinite(minutes)) {
    if (!std::isfinite(r.normal) || !std::isfinite(r.extra)) {
      fail("finite minutes gave a non-finite share", input, minutesText);
    }
    // The normal share is a rounded fraction of the minutes.
    if (std::fabs(minutes) <= 1e12 &&
        (std::fabs(r.normal) > std::fabs(minutes) + 0.1 || r.normal * minutes < 0)) {
      fail("normal share outside [0, minutes]", input);
    }
  }

  // Without two readable points in order, everything is normal.
  const auto start = chargeability::parseDateTime(inicio, chargeability::DateForm::kFlexible);
  const auto end = chargeability::parseDateTime(fim, chargeability::DateForm::kFlexible);
  // The record's own reading (day numbers, 64 bits from the start's
  // midnight) gives what the points give through the general functions.
  if (!inicio.empty() && !fim.empty() && start && end && *end > *start && std::isfinite(minutes)) {
    const double prop = chargeability::minutosNormaisEntre(*start, *end) /
                        chargeability::spanMinutes(*end - *start);
    const double normal = chargeability::round1(prop * minutes);
    if (r.normal != normal || r.extra != chargeability::round1(minutes - normal)) {
      fail("the record's shares differ from the points' shares", input);
    }
  }
  if (inicio.empty() || fim.empty() || !start || !end || *end <= *start) {
    const bool same = (r.normal == minutes || (std::isnan(r.normal) && std::isnan(minutes))) && r.extra == 0.0;
    if (!same) fail("unreadable or reversed period did not keep all minutes normal", input);
  }
  return 0;
}
