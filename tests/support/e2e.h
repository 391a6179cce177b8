// What the end-to-end tests share: request lines and the answers to them,
// the simulator and the settings deskrelay reaches it with, certificates,
// and the simulator's database.
#ifndef DESKRELAY_TESTS_SUPPORT_E2E_H_
#define DESKRELAY_TESTS_SUPPORT_E2E_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/run.h"

struct sqlite3;

namespace deskrelay::testing {

// Whether this build runs under AddressSanitizer, where the heaviest rows
// shrink and memory figures mean nothing.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// --- lines and JSON ------------------------------------------------------------

// The lines of `out` without their '\n'; a last line without one counts too.
std::vector<std::string> splitLines(const std::string& out);

// `s` as a JSON string, quotes included; control bytes become \u00XX.
std::string jsonString(std::string_view s);

// The JSON string that opens at s[i], decoded to UTF-8; nullopt when malformed.
std::optional<std::string> jsonStringAt(std::string_view s, size_t i);

// A tools/call request line, '\n' included; `params` is the params object.
std::string toolCallLine(long long id, const std::string& params);

// The same with params {"name":name,"arguments":arguments}, both put in as they are.
std::string toolCallLine(long long id, const std::string& name, const std::string& arguments);

// A ping request line, '\n' included; `id` is JSON as written.
std::string pingLine(const std::string& id);

// The answer line to pingLine(id), without '\n'.
std::string pingAnswer(const std::string& id);

struct ToolAnswer {
  bool parsed = false;
  bool isError = false;
  std::string text;
};

// A tools/call answer line with this id and one text item; parsed only when
// the line is exactly that.
ToolAnswer toolAnswer(std::string_view line, long long id);

// Any answer line, leniently: its first content text, and isError when
// "isError":true stands anywhere in it.
ToolAnswer anyToolAnswer(std::string_view line);

// --- the simulator and deskrelay's settings --------------------------------------

// The simulator on a free loopback port with these extra options; it stops
// when this goes. `log` is its standard error: with --verbose among the
// options and Stream::capture(), a test can wait for the line it writes for
// a request.
struct Simulator {
  explicit Simulator(const std::vector<std::string>& args = {}, Stream log = Stream::null());
  std::unique_ptr<Process> process;
  std::string url;  // the endpoint it printed; "" (and a failed test) when none came
  int port() const;
};

// Settings that keep deskrelay on loopback: no proxy, no system trust store.
std::vector<std::string> loopbackOnlyEnv();

// QUALITOR_URL=url and the simulator's default user, then `extra`, whose
// entries win over those before them.
std::vector<std::string> helpDeskEnv(const std::string& url, const std::vector<std::string>& extra = {});

// deskrelay on `input` with helpDeskEnv(url, extra).
RunResult runDeskrelay(const std::string& url, const std::string& input,
                       const std::vector<std::string>& extra = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

// A new directory "<prefix>-XXXXXX" with the X's made unique; "" on failure.
std::string makeTempDir(const std::string& prefix);

// A self-signed EC certificate and its key for `san` ("IP:127.0.0.1",
// "DNS:example.test"), made with /usr/bin/openssl.
RunResult makeCertificate(const std::string& san, const std::string& certPath,
                          const std::string& keyPath);

// --- the simulator's database ---------------------------------------------------------

// A read-only connection to the simulator's --db file, closed when this goes.
class SimDb {
 public:
  explicit SimDb(const std::string& path);
  ~SimDb();
  SimDb(const SimDb&) = delete;
  SimDb& operator=(const SimDb&) = delete;

  bool ok() const { return ok_; }
  sqlite3* handle() const { return db_; }

  // The rows of `sql` with `params` bound as text in order, every column as
  // text ("" for NULL); a statement that does not prepare fails the test.
  std::vector<std::vector<std::string>> rows(const std::string& sql,
                                             const std::vector<std::string>& params = {}) const;

  // The first column of the first row of rows(sql, params), "" if none.
  std::string scalar(const std::string& sql, const std::vector<std::string>& params = {}) const;

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

}  // namespace deskrelay::testing

#endif  // DESKRELAY_TESTS_SUPPORT_E2E_H_
