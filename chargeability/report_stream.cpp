#include "chargeability/report_stream.h"

#include <string.h>  // memrchr

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "chargeability/apportion.h"
#include "chargeability/name_slots.h"
#include "chargeability/page_buffer.h"
#include "chargeability/stream_copy.h"
#include "helpdesk/extract.h"
#include "helpdesk/values.h"

namespace deskrelay::chargeability {
namespace {

constexpr std::string_view kCampos[] = {"responsavel", "dt_inicio", "dt_fim", "minutos"};
constexpr std::string_view kRowOpening = "&lt;dataitem&gt;";
// How far back from a buffer's end a row opening is looked for; a row
// longer than this is cut inside, and its piece read again.
constexpr size_t kCutSearchBytes = 256 * 1024;

// One counted row: its name within the piece and its apportioned minutes.
struct Registro {
  uint32_t nome;
  double normal;
  double extra;
};

struct PieceRows {
  PieceNames names;
  std::vector<Registro> regs;
  void clear() {
    names.clear();
    regs.clear();
  }
};

// A row stream whose rows go to a piece's list.
struct Reader {
  Reader() : stream(kCampos, [this](std::span<const std::string_view> v) { onRow(v); }) {}
  void onRow(std::span<const std::string_view> v) {
    const std::string_view nome = v[0];
    if (nome.empty()) return;
    const double minutos = helpdesk::parseFloat(v[3]);
    const NormalExtra ne = calcNormalExtra(v[1], v[2], minutos);
    out->regs.push_back({out->names.indexOf(nome), ne.normal, ne.extra});
  }
  PieceRows* out = nullptr;
  helpdesk::RowStream stream;
};

// The last escaped row opening in d[1..len) that lies wholly inside, or len.
size_t cutPoint(const char* d, size_t len) {
  const size_t floor = len > kCutSearchBytes ? len - kCutSearchBytes : 0;
  size_t end = len;
  while (end > floor + 1) {
    const void* p = ::memrchr(d + floor + 1, '&', end - floor - 1);
    if (p == nullptr) break;
    const auto at = static_cast<size_t>(static_cast<const char*>(p) - d);
    if (len - at >= kRowOpening.size() &&
        std::memcmp(d + at, kRowOpening.data(), kRowOpening.size()) == 0) {
      return at;
    }
    end = at;
  }
  return len;
}

}  // namespace

std::span<const std::string_view> reportFields() { return kCampos; }

struct ReportStream::Impl {
  enum class State { Free, Ready, Parsing, Parsed };
  struct Slot {
    PageBuffer bytes;
    size_t len = 0;
    uint64_t seq = 0;
    State state = State::Free;
    Reader* reader = nullptr;
    PieceRows rows;
    std::string_view text() const { return {bytes.get(), len}; }
  };

  explicit Impl(const ReportStreamOptions& o) : opt(o) {
    if (opt.threads == 0) {
      serial.emplace(kCampos, [this](std::span<const std::string_view> v) { serialRow(v); });
      return;
    }
    opt.bufferBytes = std::max<size_t>(opt.bufferBytes, 1);
    const size_t n = opt.buffers != 0 ? std::max<size_t>(opt.buffers, 2)
                                      : std::min<size_t>(4 * opt.threads + 4, 16);
    slots.resize(n);
  }

  // ------------------------------------------------------------ serial path
  void serialRow(std::span<const std::string_view> v) { addFields(v, acc, cache); }

  // --------------------------------------------------------- receiving side
  void feed(std::string_view chunk) {
    if (serial) {
      serial->feed(chunk);
      return;
    }
    while (!chunk.empty()) {
      if (filling == nullptr) filling = takeFreeSlot();
      const size_t n = std::min(opt.bufferBytes - filling->len, chunk.size());
      copyAroundCache(filling->bytes.get() + filling->len, chunk.data(), n);
      filling->len += n;
      chunk.remove_prefix(n);
      if (filling->len == opt.bufferBytes) {
        Slot* full = filling;
        const size_t cut = opt.cutAtRows ? cutPoint(full->bytes.get(), full->len) : full->len;
        filling = takeFreeSlot();
        std::memcpy(filling->bytes.get(), full->bytes.get() + cut, full->len - cut);
        filling->len = full->len - cut;
        full->len = cut;
        publish(full);
      }
    }
  }

  // A free buffer; while there is none, waits for the readers or reads a
  // waiting piece itself.
  Slot* takeFreeSlot() {
    std::unique_lock lock(m);
    std::chrono::steady_clock::time_point waitUntil{};  // the epoch: not waiting yet
    for (;;) {
      rethrowLocked();
      for (Slot& s : slots) {
        if (s.state == State::Free && &s != filling) {
          if (!s.bytes) s.bytes = PageBuffer(opt.bufferBytes);
          s.len = 0;
          s.state = State::Ready;  // held by the receiver until published
          s.seq = UINT64_MAX;
          return &s;
        }
      }
      if (!ready.empty()) {
        if (parsingNow > 0) {
          const auto now = std::chrono::steady_clock::now();
          if (waitUntil == decltype(waitUntil){}) waitUntil = now + kRingWait;
          if (now < waitUntil) {
            cv.wait_until(lock, waitUntil);
            continue;
          }
        }
        waitUntil = {};
        readOne(lock);
        continue;
      }
      cv.wait(lock);
    }
  }
  // How long the receiver, finding the ring full while readers are at work,
  // waits for one of them to free a buffer before it reads a piece itself:
  // reading one keeps it off the network for about as long as a reader
  // takes over a whole piece, and a reader already at work is usually
  // nearer the end of its own.
  static constexpr std::chrono::microseconds kRingWait{400};

  // With two readers or more, wakes nobody: the readers look for pieces on
  // their own (see drain), so only the first pieces of a report, or pieces
  // after its tasks ended, start a task.
  void publish(Slot* s) {
    bool start = false;
    {
      std::lock_guard lock(m);
      s->seq = published++;
      ready.push_back(s);
      if (!readersLook()) work.notify_one();
      if (inflight < opt.threads) {
        ++inflight;
        start = true;
      }
    }
    if (start) poolFor().submit([this] { drain(); });
  }

  ParsePool& poolFor() {
    if (opt.pool != nullptr) return *opt.pool;
    if (!own) own = std::make_unique<ParsePool>(opt.threads);
    return *own;
  }

  bool finish(Accumulators& out) {
    if (serial) {
      const bool complete = serial->complete();
      out = std::move(acc);
      return complete;
    }
    if (filling != nullptr) {
      Slot* last = filling;
      filling = nullptr;
      if (last->len > 0) {
        publish(last);
      } else {
        std::lock_guard lock(m);
        last->state = State::Free;
      }
    }
    std::unique_lock lock(m);
    receiverDone = true;
    work.notify_all();
    for (;;) {
      rethrowLocked();
      if (merged == published) break;
      if (!ready.empty()) {
        readOne(lock);
        continue;
      }
      cv.wait(lock);
    }
    out = std::move(acc);
    return closed;
  }

  void rethrowLocked() {
    if (error) std::rethrow_exception(error);
  }

  // ---------------------------------------------------------- reading side
  // A reader out of work sleeps a short while and looks again, rather than
  // being woken for each piece: a wake-up cost the waker, the receiver,
  // tens of microseconds in the kernel for every piece (more on a virtual
  // machine), and a reader spinning for the next piece slowed the threads
  // moving the bytes. The ring holds some milliseconds of the answer, so a
  // piece that waits up to kLook for its reader costs nothing. A task stays
  // kLinger without work before it ends; it never waits long on the
  // network, so a shared pool's threads go to reports that have bytes to
  // read. With one reader (two or three cores) the receiver wakes it for
  // each piece instead: there a reader looking ten thousand times a second
  // took the CPU from the receiver more than a wake-up costs.
  void drain() {
    std::unique_lock lock(m);
    const auto step = readersLook() ? kLook : kLinger;
    auto idle = std::chrono::microseconds::zero();
    for (;;) {
      while (!stopping && !error && !ready.empty()) readOne(lock);
      if (stopping || error || receiverDone) break;
      const auto wanted = [this] { return stopping || error || receiverDone || !ready.empty(); };
      if (work.wait_for(lock, step, wanted)) {
        idle = {};
      } else if ((idle += step) >= kLinger) {
        break;
      }
    }
    --inflight;
    cv.notify_all();
  }
  bool readersLook() const { return opt.threads >= 2; }
  static constexpr std::chrono::microseconds kLook{100};
  static constexpr std::chrono::microseconds kLinger{2000};

  // Takes the first waiting piece, reads it unlocked, then folds whatever
  // is ready in order. Called and returns with the lock held.
  void readOne(std::unique_lock<std::mutex>& lock) {
    Slot* s = ready.front();
    ready.pop_front();
    s->state = State::Parsing;
    s->reader = takeReader();
    ++parsingNow;
    lock.unlock();
    try {
      s->rows.clear();
      if (!closedSeen.load(std::memory_order_relaxed)) {
        s->reader->out = &s->rows;
        s->reader->stream.restart(s->seq != 0);
        s->reader->stream.feed(s->text());
      }
    } catch (...) {
      lock.lock();
      --parsingNow;
      fail(std::current_exception());
      return;
    }
    lock.lock();
    --parsingNow;
    s->state = State::Parsed;
    mergeReady(lock);
  }

  Reader* takeReader() {
    if (!spareReaders.empty()) {
      Reader* r = spareReaders.back();
      spareReaders.pop_back();
      return r;
    }
    readers.push_back(std::make_unique<Reader>());
    return readers.back().get();
  }

  Slot* slotOf(uint64_t seq) {
    for (Slot& s : slots) {
      if (s.seq == seq && s.state != State::Free) return &s;
    }
    return nullptr;
  }

  // Folds the read pieces that come next in stream order; one thread at a
  // time, the others leave it to the one folding.
  void mergeReady(std::unique_lock<std::mutex>& lock) {
    if (merging) return;
    merging = true;
    for (;;) {
      Slot* s = slotOf(merged);
      if (s == nullptr || s->state != State::Parsed) break;
      lock.unlock();
      Reader* spare = nullptr;
      try {
        spare = fold(*s);
      } catch (...) {
        lock.lock();
        merging = false;
        fail(std::current_exception());
        return;
      }
      lock.lock();
      if (spare != nullptr) spareReaders.push_back(spare);
      s->state = State::Free;
      s->len = 0;
      s->seq = UINT64_MAX;
      ++merged;
      cv.notify_all();
    }
    merging = false;
  }

  // Piece s into the totals; gives back the reader it no longer needs.
  Reader* fold(Slot& s) {
    if (closed) return std::exchange(s.reader, nullptr);  // past the result: nothing counts
    Reader* spare;
    if (chainEnd != nullptr && !chainEnd->stream.atRowBoundary()) {
      // The piece was read from a state the stream was not in: read it on.
      s.rows.clear();
      chainEnd->out = &s.rows;
      chainEnd->stream.feed(s.text());
      spare = std::exchange(s.reader, nullptr);
    } else {
      spare = std::exchange(chainEnd, std::exchange(s.reader, nullptr));
    }
    closed = chainEnd->stream.complete();
    if (closed) closedSeen.store(true, std::memory_order_relaxed);

    const std::vector<std::string_view>& names = s.rows.names.names();
    bound.assign(names.size(), nullptr);
    for (const Registro& r : s.rows.regs) {
      TotaisProfissional*& t = bound[r.nome];
      if (t == nullptr) t = &cache.find(acc, names[r.nome]);
      ++t->registros;
      t->normais += r.normal;
      t->extra += r.extra;
    }
    return spare;
  }

  void fail(std::exception_ptr e) {
    if (!error) error = std::move(e);
    cv.notify_all();
  }

  ~Impl() {
    std::unique_lock lock(m);
    stopping = true;
    work.notify_all();
    cv.wait(lock, [this] { return inflight == 0; });
  }

  ReportStreamOptions opt;
  std::optional<helpdesk::RowStream> serial;
  Accumulators acc;
  NameCache cache;

  std::vector<Slot> slots;
  Slot* filling = nullptr;  // the receiver's

  std::mutex m;
  std::condition_variable cv;    // a buffer freed, a task ended, a failure
  std::condition_variable work;  // a piece for a lone reader, no more coming, or stopping
  bool receiverDone = false;
  std::deque<Slot*> ready;  // published, not yet taken, in stream order
  uint64_t published = 0;
  uint64_t merged = 0;
  unsigned inflight = 0;  // tasks given to the pool and not yet ended
  unsigned parsingNow = 0;  // pieces being read
  bool merging = false;
  bool stopping = false;
  std::exception_ptr error;
  std::vector<std::unique_ptr<Reader>> readers;
  std::vector<Reader*> spareReaders;

  // The folder's own (one at a time, under `merging`).
  Reader* chainEnd = nullptr;  // stands where the folded text ends
  bool closed = false;
  std::vector<TotaisProfissional*> bound;
  std::atomic<bool> closedSeen{false};

  std::unique_ptr<ParsePool> own;  // last: joined first
};

ReportStream::ReportStream(ReportStreamOptions options)
    : impl_(std::make_unique<Impl>(options)) {}

ReportStream::~ReportStream() = default;

void ReportStream::feed(std::string_view chunk) { impl_->feed(chunk); }

bool ReportStream::finish(Accumulators& acc) { return impl_->finish(acc); }

}  // namespace deskrelay::chargeability
