// Generates the benchmark answers. Rows mix the cases that cost the most in
// apportioning: spans across 09:00 and 18:00, across midnight, over weekends
// and over several days, plus names that need entity escaping.
#include "bench/answer_gen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "sim/answer_envelope.h"

namespace deskrelay::bench {
namespace {

// Accented letters take several bytes, and the '&', '<' and '"' in some names exercise both layers
// of escaping. The size is fixed at 60: a shorter list would still compile and leave empty names
// at the end.
constexpr std::array<std::string_view, 60> kNames = {
    "Ana Beatriz Conceição",   "André Luiz Gonçalves",    "Bruno Araújo",
    "Camila Ribeiro",          "Carlos Eduardo Simões",   "Cláudia Mendonça",
    "Daniel Fagundes",         "Débora Assunção",         "Diego Marçal",
    "Eduardo Vasconcelos",     "Elaine Brandão",          "Fábio Nogueira",
    "Fernanda Lopes",          "Gabriel Antunes",         "Gustavo Peçanha",
    "Helena Magalhães",        "Henrique Tavares",        "Igor Damasceno",
    "Isabela Falcão",          "João Pedro Sant'Anna",    "Joana D'Ávila",
    "Jorge Albuquerque",       "Juliana Esteves",         "Leandro Cortês",
    "Letícia Barros",          "Lucas Figueiredo",        "Luíza Monteiro",
    "Marcelo Guimarães",       "Márcia Rocha",            "Mariana Quintão",
    "Matheus Vieira",          "Natália Prudêncio",       "Otávio Leão",
    "Patrícia Moura",          "Paulo Sérgio Bastos",     "Rafael Caldeira",
    "Renata Lacerda",          "Ricardo Abreu",           "Rodrigo Salgado",
    "Sabrina Coutinho",        "Sérgio Pimentel",         "Tatiane Xavier",
    "Thiago Barreto",          "Valéria Pinheiro",        "Vinícius Teles",
    "Wagner Brito",            "Yasmin Aragão",           "Zé Carlos Lima",
    "Suporte N1 & N2",         "Infra & Redes Plantão",   "P&D Integrações",
    "Operações <Noturno>",     "Service Desk \"Ouro\"",   "Ângela Sá",
    "Éder Conrado",            "Íris Valadão",            "Ônix Consultoria & Cia",
    "Úrsula Peixoto",          "Caio César Brandão",      "Núcleo Cloud & DevOps",
};

// Every 1009th row has a blank name, which the report must skip.
constexpr uint64_t kBlankEvery = 1009;
// Every 211th row has no end time.
constexpr uint64_t kNoEndEvery = 211;
// 2024-01-01, a Monday, in days since 1970-01-01.
constexpr int64_t kFirstDay = 19723;

// One step of SplitMix64. It advances the caller's state, so calls in a row give different values,
// and the same starting state gives the same series again. The arithmetic relies on unsigned
// wrap-around.
uint64_t splitmix(uint64_t& s) {
  uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Days since 1970-01-01 to year, month, day (proleptic Gregorian).
void civil(int64_t z, int& y, int& m, int& d) {
  // Moves day 0 to 0000-03-01, so that a leap day is the last day of its year and needs no special
  // case. For 19723 the sum is 739191, which is era 5, day 8706 of it, year 23 and day 306 of that
  // year. Then mp is 10, which gives January 1st, and the year becomes 23 + 2000 + 1 = 2024.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they need one added.
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

std::string stamp(int64_t secs, int millis, bool withFraction) {
  // Division and remainder split the day from its seconds correctly only when secs is not
  // negative, which holds for the dates made here.
  const int64_t day = secs / 86400;
  const int64_t sod = secs % 86400;
  int y, m, d;
  civil(day, y, m, d);
  char buf[32];
  const int h = static_cast<int>(sod / 3600), mi = static_cast<int>(sod / 60 % 60),
            s = static_cast<int>(sod % 60);
  if (withFraction) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, mi, s, millis);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, mi, s);
  }
  return buf;
}

// Escapes the three characters that XML text cannot hold; with `quotes`,
// also the double quote (the outer layer of the answer).
void appendEscaped(std::string& out, std::string_view s, bool quotes) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (quotes) {
          out += "&quot;";
          break;
        }
        // Without `quotes` a double quote is copied like an ordinary character.
        [[fallthrough]];
      default: out += c;
    }
  }
}

// The simulator's answer envelope around the rows document.
const std::string kHead = std::string(sim::answer::kOpen) + std::string(sim::answer::kQueryOpen);
constexpr std::string_view kInnerHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<wsqualitor>\n  <response>\n";
constexpr std::string_view kInnerTail = "  </response>\n</wsqualitor>\n";
const std::string kTail = std::string(sim::answer::kQueryClose) + std::string(sim::answer::kClose) + "\n";

void appendField(std::string& out, std::string_view tag, std::string_view value) {
  out += "        <";
  out += tag;
  out += '>';
  // This is the inner layer of escaping; generateAnswer() escapes the finished row once more. An
  // '&' in a name thus becomes "&amp;" here and "&amp;amp;" in the answer.
  appendEscaped(out, value, false);
  out += "</";
  out += tag;
  out += ">\n";
}

}  // namespace

ReportRow reportRow(uint64_t i) {
  // The state depends on the row number alone, so row i is the same in each run and in each
  // function that writes it. The three draws are then cut into separate choices by shifts and
  // remainders.
  uint64_t s = i * 0x2545f4914f6cdd1dULL + 17;
  const uint64_t a = splitmix(s), b = splitmix(s), c = splitmix(s);

  ReportRow r;
  r.responsavel = i % kBlankEvery == kBlankEvery - 1 ? std::string_view("   ")
                                                     : kNames[a % kNames.size()];
  // Picks one of the 366 days of 2024, a leap year. Only the start is bound to that year; a span
  // can run into the next.
  const int64_t day = kFirstDay + static_cast<int64_t>((a >> 8) % 366);
  int64_t startMin;  // minute of the day
  int64_t span;      // seconds
  const uint64_t kind = (b >> 4) % 100;
  if (kind < 60) {  // working day, may cross 09:00 or 18:00
    // Starts from 07:00 to 18:59 and lasts from 5 minutes to just over 4 hours.
    startMin = 7 * 60 + static_cast<int64_t>((b >> 12) % (12 * 60));
    span = 300 + static_cast<int64_t>((c >> 3) % (4 * 3600));
  } else if (kind < 80) {  // long stretch over both edges
    // Starts from 06:00 to 09:59 and lasts from 4 hours to just under 14.
    startMin = 6 * 60 + static_cast<int64_t>((b >> 12) % (4 * 60));
    span = 4 * 3600 + static_cast<int64_t>((c >> 3) % (10 * 3600));
  } else if (kind < 94) {  // evening into the night, across midnight
    startMin = 19 * 60 + static_cast<int64_t>((b >> 12) % (5 * 60));
    // The span is 1 to just under 10 hours, so most rows pass midnight, but one that starts at
    // 19:00 and lasts an hour does not.
    span = 3600 + static_cast<int64_t>((c >> 3) % (9 * 3600));
  } else if (kind < 98) {  // small hours
    startMin = static_cast<int64_t>((b >> 12) % (6 * 60));
    span = 60 + static_cast<int64_t>((c >> 3) % (5 * 3600));
  } else {  // several days, over a weekend now and then
    startMin = static_cast<int64_t>((b >> 12) % (24 * 60));
    span = 86400 + static_cast<int64_t>((c >> 3) % (4 * 86400));
  }
  // The start minute stays within the day, so the added seconds change neither the day nor the
  // hour that DW and HH are taken from.
  const int64_t start = day * 86400 + startMin * 60 + static_cast<int64_t>((c >> 40) % 60);
  const bool fraction = (c >> 50) % 10 != 0;
  r.dtInicio = stamp(start, static_cast<int>((c >> 20) % 1000), fraction);
  if (i % kNoEndEvery != kNoEndEvery - 1) {
    // The end gets its own milliseconds, which may be lower than the start's. The shortest span is
    // 60 seconds, so the end still comes after the start.
    r.dtFim = stamp(start + span, static_cast<int>((c >> 30) % 1000), fraction);
  }
  // Counts from Sunday as 1 to Saturday as 7. Day 19723 gives (19723 + 4) % 7 + 1 = 2, a Monday.
  r.dw = static_cast<int>((day + 4) % 7) + 1;  // 1970-01-01 was a Thursday
  r.hh = static_cast<int>(startMin / 60);

  // The logged time is the span, sometimes a little less; a float column
  // prints up to 15 significant digits.
  const int64_t logged = span - static_cast<int64_t>((a >> 40) % 4 == 0 ? (a >> 44) % 600 : 0);
  char buf[40];
  // The deduction can reach 599 seconds while a span can be as short as 60, so a result of zero or
  // less is replaced by one second, printed as 0.0166666666666667 minutes.
  std::snprintf(buf, sizeof buf, "%.15g", static_cast<double>(logged > 0 ? logged : 1) / 60.0);
  r.minutos = buf;
  return r;
}

// The blank rows are 1008, 2017 and so on, so the division counts them exactly: 1008 rows hold
// none, 1009 rows hold one.
uint64_t countedRows(uint64_t rows) { return rows - rows / kBlankEvery; }

void appendDataItem(std::string& out, uint64_t i) {
  const ReportRow r = reportRow(i);
  char dw[4], hh[4];
  std::snprintf(dw, sizeof dw, "%d", r.dw);
  std::snprintf(hh, sizeof hh, "%d", r.hh);
  out += "    <dataitem>\n";
  appendField(out, "RESPONSAVEL", r.responsavel);
  appendField(out, "DW", dw);
  appendField(out, "HH", hh);
  appendField(out, "DT_INICIO", r.dtInicio);
  // A row without an end time still gets its DT_FIM element, with nothing in it.
  appendField(out, "DT_FIM", r.dtFim);
  appendField(out, "MINUTOS", r.minutos);
  out += "    </dataitem>\n";
}

void generateAnswer(uint64_t rows, const std::function<void(std::string_view)>& out) {
  constexpr size_t kPiece = 1 << 20;
  std::string buf, item;
  // The extra 4096 bytes leave room for the row that takes the buffer past the piece size, so it
  // need not grow.
  buf.reserve(kPiece + 4096);
  buf += kHead;
  appendEscaped(buf, kInnerHead, true);
  for (uint64_t i = 0; i < rows; ++i) {
    item.clear();
    appendDataItem(item, i);
    appendEscaped(buf, item, true);
    if (buf.size() >= kPiece) {
      // The piece is a view of the buffer that is cleared next, so the receiver must use or copy
      // it before it returns.
      out(buf);
      buf.clear();
    }
  }
  appendEscaped(buf, kInnerTail, true);
  buf += kTail;
  // Sends what is left together with the closing tags. This call is made even for zero rows, so
  // the answer is always a complete document.
  out(buf);
}

std::string answerText(uint64_t rows) {
  std::string all;
  generateAnswer(rows, [&](std::string_view piece) { all += piece; });
  return all;
}

// Builds the inner document with the same row writer but without the outer escaping, so it is the
// text a reader should get after decoding answerText() for the same row count.
std::string decodedResult(uint64_t rows) {
  std::string out(kInnerHead);
  for (uint64_t i = 0; i < rows; ++i) appendDataItem(out, i);
  out += kInnerTail;
  return out;
}

std::string answerFile(const std::string& dir, uint64_t rows) {
  const std::string path = dir + "/answer-" + std::to_string(rows) + ".xml";
  struct stat st;
  // A file that is there and not empty is reused without a look inside, and its name holds only
  // the row count. After a change to the rows or the envelope, the old files must be deleted by
  // hand.
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;

  std::error_code ec;
  // The error is not examined here, because a directory that could not be made shows up as a
  // failed fopen() below.
  std::filesystem::create_directories(dir, ec);
  // Written aside and renamed, so an interrupted run leaves no short file.
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return "";
  bool ok = true;
  generateAnswer(rows, [&](std::string_view piece) {
    // After the first short write nothing more is written, though the generator still runs to its
    // end.
    ok = ok && std::fwrite(piece.data(), 1, piece.size(), f) == piece.size();
  });
  // fclose() comes first in the expression so that it runs even after a failed write. It also
  // flushes the last buffered bytes, so its result can reveal a full disk.
  ok = std::fclose(f) == 0 && ok;
  // The temporary file is in the same directory, so the rename stays within one file system and
  // the final name appears only with its full content. On failure the temporary file is removed
  // and the caller gets an empty path.
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return "";
  }
  return path;
}

}  // namespace deskrelay::bench
