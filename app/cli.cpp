// The command line: argument parsing, the texts a person reads at a terminal,
// and the --check lines cleaned of secrets.
#include "app/cli.h"

#include <algorithm>

namespace deskrelay::app {

namespace {

// Line ends at the tail are dropped before the remaining ones become spaces, so "two\nlines\r\n"
// gives "two lines" with no blank left behind. A "\r\n" in the middle becomes two spaces, one for
// each character.
std::string oneLine(std::string_view s) {
  std::string out(s);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// A JSON string literal for the help's example (the inputs are plain text).
std::string quoted(std::string_view s) {
  // Escapes only the quote and the backslash. A control character would go through as it is and
  // make the JSON invalid, so the input must hold none. A path C:\x comes out as "C:\\x".
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

// Takes at most one argument and matches it exactly, case included. An empty string still counts
// as an argument, so it gives Usage and not Serve. The --http form also ends in Usage here, which
// is why run() has to look for it before it calls this.
Mode parseArguments(const std::vector<std::string_view>& args) {
  if (args.empty()) return Mode::Serve;
  if (args.size() > 1) return Mode::Usage;
  std::string_view a = args[0];
  if (a == "--help" || a == "-h") return Mode::Help;
  if (a == "--version") return Mode::Version;
  if (a == "--check") return Mode::Check;
  return Mode::Usage;
}

std::string usageText() { return "usage: deskrelay [--help | --version | --check | --http [HOST:]PORT ...]\n"; }

std::string versionText(std::string_view version) {
  return "deskrelay " + std::string(version) + "\n";
}

std::string withoutUserInfo(std::string_view url) {
  // Without "://" the authority is taken to begin at the first character, so "u:p@host/x" still
  // loses its "u:p@".
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::string checkOkLine(std::string_view url) {
  return "ok: logged in to " + withoutUserInfo(url) + "\n";
}

// Cleans the endpoint in two passes: withoutUserInfo() handles a well-formed URL, and the '@'
// search below masks what that one could not recognise. The detail gets no such pass, so a caller
// must not put a secret in it.
std::string checkFailLine(std::string_view url, std::string_view detail) {
  std::string bare = withoutUserInfo(url);
  // A password holding an unencoded '/', '?' or '#' ends the authority early,
  // so its tail is not recognised as user-info; the login failed on such a
  // URL, and anything up to its last '@' may be a secret.
  const size_t scheme = bare.find("://");
  const size_t at = bare.rfind('@');
  if (at != std::string::npos && (scheme == std::string::npos || at > scheme + 3)) {
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    bare = bare.substr(0, start) + "***" + bare.substr(at);
  }
  return "error: login to " + bare + " failed: " + oneLine(detail) + "\n";
}

// The text goes through oneLine(), so a note that already ends in a newline still gives exactly
// one line.
std::string checkNoteLine(bool error, std::string_view text) {
  return (error ? "error: " : "warning: ") + oneLine(text) + "\n";
}

std::string helpText(std::string_view version, std::string_view defaultURL,
                     std::string_view defaultUser, std::string_view command,
                     const tools::Registry& registry) {
  // A first pass finds the longest name, so that the second can line the summaries up in one
  // column. With no tools the width stays 0 and the list is empty.
  size_t width = 0;
  for (const tools::Tool& t : registry.tools()) width = std::max(width, t.name.size());
  std::string tools;
  for (const tools::Tool& t : registry.tools()) {
    // The width is at least the size of each name, so this unsigned subtraction cannot wrap and at
    // least two spaces follow. Beside a 14-character name, "short" gets 14 + 2 - 5 = 11.
    tools += "  " + t.name + std::string(width + 2 - t.name.size(), ' ') + t.summary + "\n";
  }
  std::string s;
  // The URL and user defaults come from the caller, but the company's 1 and the timeout's 60 are
  // written into the text and must be changed by hand when those defaults change. The tests search
  // for some phrases across a line break, such as "exits with\nstatus 0", so wrapping a paragraph
  // differently can fail them.
  s += "deskrelay " + std::string(version) +
       " - an MCP tool server over a Qualitor help desk\n"
       "\n"
       "Usage:\n"
       "  deskrelay            run the server: MCP (protocol 2024-11-05), JSON-RPC 2.0 on\n"
       "                       standard input and output, one JSON document per line.\n"
       "                       An MCP host starts it; in this mode it never writes to\n"
       "                       standard error.\n"
       "  deskrelay --check    log in to the help desk with the current settings\n"
       "  deskrelay --version  print the version\n"
       "  deskrelay --help     print this help\n"
       "  deskrelay --http [HOST:]PORT [--tls-cert FILE --tls-key FILE]\n"
       "            [--allow-plain-http] [--allow-origin ORIGIN]... [--workers N]\n"
       "                       serve the same tools over MCP Streamable HTTP at /mcp for\n"
       "                       a team (HOST defaults to 127.0.0.1); each request brings\n"
       "                       Basic credentials or a bearer token from the file named by\n"
       "                       DESKRELAY_HTTP_TOKENS_FILE. GET /healthz answers \"ok\".\n"
       "                       One log line per request goes to standard error.\n"
       "\n"
       "The tokens file (DESKRELAY_HTTP_TOKENS_FILE) holds one token a line, of at least\n"
       "16 characters; white space around a token is dropped, and blank lines, lines\n"
       "starting with \"#\" and a UTF-8 byte order mark at the start are ignored. A token\n"
       "given twice stops the start (the error names the line, never the token). The\n"
       "file must belong to the user running deskrelay or to root, and no other user may\n"
       "read it (its group only when that is deskrelay's own group) or write it.\n"
       "\n"
       "Tools (read-only; answers in Markdown, Brazilian Portuguese):\n" +
       tools +
       "\n"
       "Settings (environment variables, read once at start):\n"
       "  QUALITOR_URL      the help desk's SOAP endpoint (https; plain http only to a\n"
       "                    loopback host)\n"
       "                    default: " + std::string(defaultURL) + "\n"
       "  QUALITOR_USER     the account that logs in\n"
       "                    default: " + std::string(defaultUser) + "\n"
       "  QUALITOR_PASS     its password; no default. Keep it in the environment only;\n"
       "                    deskrelay never prints it.\n"
       "  QUALITOR_COMPANY  the company code sent at login\n"
       "                    default: 1\n"
       "  QUALITOR_TIMEOUT  seconds allowed for one request to the help desk\n"
       "                    default: 60\n"
       "  SSL_CERT_FILE     a CA bundle to trust instead of the system's certificates\n"
       "  SSL_CERT_DIR      a directory of CA certificates to trust instead\n"
       "                    default for both: the system's certificate store\n"
       "\n"
       "Before it logs in, --check names on standard error each setting that is missing\n"
       "(\"warning: ...\") or cannot work (\"error: ...\"; it then stops with status 1).\n"
       "--check prints \"ok: logged in to <endpoint>\" on standard output and exits with\n"
       "status 0, or prints \"error: ...\" with the login's error on standard error and\n"
       "exits with status 1. The endpoint is shown without user-info and the password is\n"
       "never shown. An unknown option prints the usage line on standard error and exits\n"
       "with status 2.\n"
       "\n"
       "Host configuration example (the \"command\" + \"env\" form that MCP hosts take,\n"
       "e.g. under \"mcpServers\" in Claude Desktop's claude_desktop_config.json):\n"
       "  {\n"
       "    \"mcpServers\": {\n"
       "      \"deskrelay\": {\n"
       "        \"command\": " + quoted(command) + ",\n"
       "        \"env\": {\n"
       "          \"QUALITOR_URL\": \"https://helpdesk.example.com/ws/services/General/WSGeneral.php\",\n"
       "          \"QUALITOR_USER\": \"<user>\",\n"
       "          \"QUALITOR_PASS\": \"<the account's password>\",\n"
       "          \"QUALITOR_COMPANY\": \"1\"\n"
       "        }\n"
       "      }\n"
       "    }\n"
       "  }\n";
  return s;
}

}  // namespace deskrelay::app
