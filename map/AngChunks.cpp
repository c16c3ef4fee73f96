// The data lines of an ANG file on every core.
//
// The data after the header is cut into chunks of bytes. A thread takes the
// next chunk, reads it, finds the lines that start in it and counts them;
// once the chunk before has published where its lines end, this one knows
// the number of its first line, publishes its own end and parses its lines
// straight into their pixels (the counting is cheap, so a thread seldom
// waits). The neighbour pass follows each chunk (TLoadPipeline). A chunk
// that meets a faulty line records it and stops; the reader raises the
// error of the earliest one, built by the same code as the line-by-line
// reader's, so both name the same line with the same words.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "map/AngData.h"
#include "map/LoadPipeline.h"
#include "platform/Errors.h"
#include "platform/TextUtil.h"
#include "platform/Threads.h"

namespace tavrix::detail {

namespace {

constexpr std::int64_t kUnknown = -1;    // a chunk's first line, not yet known
constexpr std::int64_t kAbandoned = -2;  // an earlier chunk failed

// Bytes read past a chunk's end for the line that runs over it.
constexpr std::int64_t kLookAhead = std::int64_t{1} << 16;
// Chunks: at least this many bytes, and at least eight rows so that the
// neighbour work that waits for the chunk before stays small.
constexpr std::int64_t kLeastChunk = std::int64_t{4} << 20;
constexpr std::int64_t kMostChunk = std::int64_t{64} << 20;
// The kernel is asked to read this far ahead of the chunks taken, so that a
// file not yet in the page cache comes in at the disk's speed.
constexpr std::int64_t kReadAhead = std::int64_t{64} << 20;

// The line ends in [b, e): line feeds, and carriage returns not followed by
// a line feed. The byte at e must be readable (it decides about a CR at
// e - 1).
struct TLineEnds {
  std::int64_t LineFeeds = 0;
  std::int64_t LoneReturns = 0;
};

TLineEnds CountLineEnds(const char* b, const char* e) {
  TLineEnds c;
  const char* p = b;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i zero = _mm_setzero_si128();
  while (e - p >= 16) {
    // Byte counters, summed before they can overflow.
    const std::int64_t blocks = std::min<std::int64_t>((e - p) / 16, 255);
    __m128i feeds = zero, returns = zero;
    for (std::int64_t k = 0; k < blocks; ++k, p += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      feeds = _mm_sub_epi8(feeds, _mm_cmpeq_epi8(here, lf));
      returns = _mm_sub_epi8(returns,
                             _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(here, cr)));
    }
    const __m128i f = _mm_sad_epu8(feeds, zero), r = _mm_sad_epu8(returns, zero);
    c.LineFeeds += _mm_cvtsi128_si32(f) + _mm_cvtsi128_si32(_mm_srli_si128(f, 8));
    c.LoneReturns += _mm_cvtsi128_si32(r) + _mm_cvtsi128_si32(_mm_srli_si128(r, 8));
  }
#endif
  for (; p < e; ++p) {
    c.LineFeeds += *p == '\n';
    c.LoneReturns += *p == '\r' && p[1] != '\n';
  }
  return c;
}

// Part of the file in memory: the bytes from Start on.
struct TBuffer {
  std::unique_ptr<char[]> Bytes;
  std::size_t Capacity = 0;
  std::int64_t Start = 0;
  std::int64_t End = 0;  // file offset after the last byte held
  const char* At(std::int64_t Offset) const { return Bytes.get() + (Offset - Start); }
};

class TChunkReader {
 public:
  TChunkReader(TEBSDMap& Map, const TAngData& Data, TLoadPipeline& Pipeline, std::int64_t Chunk,
               std::int64_t Chunks, int Threads)
      : fMap(Map),
        fData(Data),
        fPipeline(Pipeline),
        fChunk(Chunk),
        fBases(static_cast<std::size_t>(Chunks) + 1),
        fErrors(static_cast<std::size_t>(Chunks)),
        fBuffers(static_cast<std::size_t>(Threads)) {
    fFile = ::open(Data.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fFile < 0) throw FileError(Data.Path, 0, "cannot open the file: " + SystemErrorText(errno));
    // Reads go forward through the file: the kernel may read far ahead.
    ::posix_fadvise(fFile, Data.Offset, 0, POSIX_FADV_SEQUENTIAL);
    fAdvised = Data.Offset;
    for (auto& b : fBases) b.store(kUnknown, std::memory_order_relaxed);
    fBases[0].store(0, std::memory_order_relaxed);
    const std::int32_t X = Map.XCells;
    fRow0 = InShortRow(Map.square, Map.ncol_odd, Map.ncol_even, 0) ? X - 1 : X;
    fRow1 = InShortRow(Map.square, Map.ncol_odd, Map.ncol_even, 1) ? X - 1 : X;
  }
  ~TChunkReader() { ::close(fFile); }
  TChunkReader(const TChunkReader&) = delete;
  TChunkReader& operator=(const TChunkReader&) = delete;

  TLoadPipeline::TChunk Decode(std::int64_t k, int Slot) {
    try {
      return DecodeChunk(k, fBuffers[static_cast<std::size_t>(Slot)]);
    } catch (...) {
      Publish(k + 1, kAbandoned);  // the chunks after this one must not wait for it
      throw;
    }
  }

  // After the pipeline: raises the error of the earliest faulty line, or the
  // one of a file that ends early.
  void RaiseErrors(bool Failed) const;

 private:
  enum class TFault : std::uint8_t { None, Words, LongLine, Phase };
  struct TError {
    TFault Fault = TFault::None;
    std::int64_t Index = 0;   // data line index
    std::int64_t Offset = 0;  // its byte offset
    std::int32_t PhaseWord = 0;
  };

  TLoadPipeline::TChunk DecodeChunk(std::int64_t k, TBuffer& b);
  TLoadPipeline::TChunk Fail(std::int64_t k, TFault Fault, std::int64_t Index, std::int64_t Offset,
                             std::int32_t PhaseWord = 0);

  // Holds the file's bytes [From, To) (To cut at the file's end).
  void Fill(TBuffer& b, std::int64_t From, std::int64_t To) const;
  void Extend(TBuffer& b, std::int64_t To) const;
  void ReadAhead(std::int64_t Upto);

  // The first line start at or after Start, in a chunk that is not the
  // first; Limit when none lies before Limit.
  std::int64_t FirstLineStart(TBuffer& b, std::int64_t Start, std::int64_t Limit) const;
  // The line that starts at P: its text ends at Stop, the next line starts at
  // Next. False when the line reader would refuse it as too long.
  bool FindLine(TBuffer& b, std::int64_t P, bool Plain, std::int64_t PlainUntil, std::int64_t& Stop,
                std::int64_t& Next) const;

  std::int64_t WaitBase(std::int64_t k) const {
    const std::atomic<std::int64_t>& a = fBases[static_cast<std::size_t>(k)];
    for (;;) {
      const std::int64_t v = a.load(std::memory_order_acquire);
      if (v != kUnknown) return v;
      a.wait(kUnknown, std::memory_order_acquire);
    }
  }
  void Publish(std::int64_t k, std::int64_t Base) {
    std::atomic<std::int64_t>& a = fBases[static_cast<std::size_t>(k)];
    a.store(Base, std::memory_order_release);
    a.notify_all();
    if (Base >= 0) {
      std::int64_t t = fTotal.load();
      while (Base > t && !fTotal.compare_exchange_weak(t, Base)) {
      }
    }
  }

  // The pixel of data line j (j < Needed), and its row and column.
  void PixelOf(std::int64_t j, std::int64_t& i, std::int32_t& x, std::int32_t& y) const {
    const std::int64_t pair = fRow0 + fRow1;
    const std::int64_t r = j % pair;
    y = static_cast<std::int32_t>(2 * (j / pair) + (r >= fRow0 ? 1 : 0));
    x = static_cast<std::int32_t>(r >= fRow0 ? r - fRow0 : r);
    i = std::int64_t{y} * fMap.XCells + x;
  }
  std::int64_t PixelOfLine(std::int64_t j) const {
    if (j >= fData.Needed) return fMap.PixelCount();
    std::int64_t i;
    std::int32_t x, y;
    PixelOf(j, i, x, y);
    return i;
  }

  TEBSDMap& fMap;
  const TAngData& fData;
  TLoadPipeline& fPipeline;
  const std::int64_t fChunk;  // bytes
  int fFile = -1;
  std::int64_t fRow0 = 0, fRow1 = 0;              // data lines of rows 0 and 1
  std::vector<std::atomic<std::int64_t>> fBases;  // first data line of each chunk
  std::vector<TError> fErrors;                    // per chunk
  std::vector<TBuffer> fBuffers;                  // per thread
  std::atomic<std::int64_t> fFirstFailed{std::numeric_limits<std::int64_t>::max()};
  std::atomic<std::int64_t> fTotal{0};  // data lines counted so far
  std::atomic<std::int64_t> fAdvised{0};
};

void TChunkReader::ReadAhead(std::int64_t Upto) {
  Upto = std::min(Upto, fData.FileSize);
  std::int64_t done = fAdvised.load();
  while (done < Upto && !fAdvised.compare_exchange_weak(done, Upto)) {
  }
  if (done < Upto) ::posix_fadvise(fFile, done, Upto - done, POSIX_FADV_WILLNEED);
}

void TChunkReader::Fill(TBuffer& b, std::int64_t From, std::int64_t To) const {
  b.Start = b.End = From;
  Extend(b, To);
}

void TChunkReader::Extend(TBuffer& b, std::int64_t To) const {
  To = std::min(To, fData.FileSize);
  if (To <= b.End) return;
  const std::size_t need = static_cast<std::size_t>(To - b.Start) + 1;  // + a guard byte
  if (need > b.Capacity) {
    const std::size_t capacity = std::max(need, b.Capacity + b.Capacity / 2);
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    if (b.End > b.Start)
      std::memcpy(bytes.get(), b.Bytes.get(), static_cast<std::size_t>(b.End - b.Start));
    b.Bytes = std::move(bytes);
    b.Capacity = capacity;
  }
  while (b.End < To) {
    const ssize_t n = ::pread(fFile, b.Bytes.get() + (b.End - b.Start),
                              static_cast<std::size_t>(To - b.End), b.End);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(fData.Path, 0, "cannot read the file: " + SystemErrorText(errno));
    }
    if (n == 0)
      throw FileError(fData.Path, 0,
                      "cannot read the file: it became shorter while it was read (" +
                          std::to_string(fData.FileSize) + " bytes expected)");
    b.End += n;
  }
  b.Bytes[static_cast<std::size_t>(b.End - b.Start)] = '\0';  // never a line end
}

std::int64_t TChunkReader::FirstLineStart(TBuffer& b, std::int64_t Start,
                                          std::int64_t Limit) const {
  // b holds the byte before Start.
  const char before = *b.At(Start - 1);
  if (before == '\n') return Start;
  if (before == '\r') return *b.At(Start) == '\n' ? Start + 1 : Start;
  for (std::int64_t t = Start; t < Limit; ++t) {
    if (t >= b.End) Extend(b, std::min(Limit, t + kLookAhead) + 1);
    const char c = *b.At(t);
    if (c == '\n') return t + 1;
    if (c == '\r') {
      if (t + 1 >= b.End) Extend(b, t + 2);
      return t + 1 < fData.FileSize && *b.At(t + 1) == '\n' ? t + 2 : t + 1;
    }
  }
  return Limit;
}

bool TChunkReader::FindLine(TBuffer& b, std::int64_t P, bool Plain, std::int64_t PlainUntil,
                            std::int64_t& Stop, std::int64_t& Next) const {
  constexpr std::int64_t kMost = static_cast<std::int64_t>(TLineReader::kMaxLine);
  if (Plain) {
    // Every CR before PlainUntil is followed by an LF: the line ends at the
    // next LF, less a CR before it.
    const void* lf = std::memchr(b.At(P), '\n', static_cast<std::size_t>(b.End - P));
    if (lf) {
      const std::int64_t t = b.Start + (static_cast<const char*>(lf) - b.Bytes.get());
      if (t < PlainUntil && t - P < kMost - 1) {
        Stop = t > P && *b.At(t - 1) == '\r' ? t - 1 : t;
        Next = t + 1;
        return true;
      }
    }
  }
  // The general rule of the line reader: the first CR or LF ends the line,
  // CR LF counts as one end. It refuses a line when its first kMost bytes
  // hold no end, or only a CR in the last of them, and the file goes on.
  const std::int64_t limit = std::min(fData.FileSize, P + kMost);
  std::int64_t t = P;
  for (;;) {
    if (t >= b.End) {
      if (t >= limit) break;
      Extend(b, std::min(limit, t + kLookAhead));
    }
    const std::size_t span = static_cast<std::size_t>(std::min(b.End, limit) - t);
    const char* s = b.At(t);
    const char* lf = static_cast<const char*>(std::memchr(s, '\n', span));
    const char* cr = static_cast<const char*>(
        std::memchr(s, '\r', lf ? static_cast<std::size_t>(lf - s) : span));
    const char* end = cr ? cr : lf;
    if (end) {
      t += end - s;
      break;
    }
    t += static_cast<std::int64_t>(span);
    if (t >= limit) break;
  }
  // t: the first line end, or the limit.
  const bool more = fData.FileSize - P >= kMost;
  if (t >= limit) {
    if (more) return false;  // no end within the first kMost bytes
    Stop = Next = fData.FileSize;
    return true;
  }
  if (t + 1 >= b.End) Extend(b, t + 2);
  const bool isCr = *b.At(t) == '\r';
  if (more && t - P == kMost - 1 && isCr) return false;
  Stop = t;
  Next = isCr && t + 1 < fData.FileSize && *b.At(t + 1) == '\n' ? t + 2 : t + 1;
  return true;
}

TLoadPipeline::TChunk TChunkReader::Fail(std::int64_t k, TFault Fault, std::int64_t Index,
                                         std::int64_t Offset, std::int32_t PhaseWord) {
  fErrors[static_cast<std::size_t>(k)] = TError{Fault, Index, Offset, PhaseWord};
  std::int64_t first = fFirstFailed.load();
  while (k < first && !fFirstFailed.compare_exchange_weak(first, k)) {
  }
  return {0, 0, true};
}

TLoadPipeline::TChunk TChunkReader::DecodeChunk(std::int64_t k, TBuffer& b) {
  if (k > fFirstFailed.load()) {
    Publish(k + 1, kAbandoned);
    return {0, 0, true};
  }
  const std::int64_t S = fData.FileSize;
  const std::int64_t start = fData.Offset + k * fChunk;
  const std::int64_t end = std::min(S, start + fChunk);
  ReadAhead(end + kReadAhead);
  Fill(b, k > 0 ? start - 1 : start, std::min(S, end + kLookAhead));

  // The lines that start in [start, end) are this chunk's.
  const std::int64_t first = k > 0 ? FirstLineStart(b, start, end) : start;
  std::int64_t count = 0;
  bool plain = true;
  if (first < end) {
    count = 1;
    if (end - 1 > first) {
      const TLineEnds ends = CountLineEnds(b.At(first), b.At(end - 1));
      count += ends.LineFeeds + ends.LoneReturns;
      plain = ends.LoneReturns == 0;
    }
  }

  const std::int64_t base = WaitBase(k);
  if (base == kAbandoned) {
    Publish(k + 1, kAbandoned);
    return {0, 0, true};
  }
  const std::int64_t next = base + count;
  const std::int64_t needed = fData.Needed;
  if (next > needed) fPipeline.EndAt(k + 1);  // the line after the last is in this chunk
  Publish(k + 1, next);
  const std::int64_t N = fMap.PixelCount();
  if (base > needed) return {N, N, false};

  const std::int64_t from = PixelOfLine(base), to = PixelOfLine(next);
  const std::int32_t X = fMap.XCells;
  const std::int32_t P = fData.P;
  const std::int32_t* laue = fData.Laue;
  const bool getBC = fData.GetBC;
  std::int32_t* phases = fMap.PhaseID.data();
  TQuat* G = fMap.G.data();
  std::uint8_t* BC = getBC ? fMap.BC.data() : nullptr;
  std::int64_t i = 0;
  std::int32_t x = 0, y = 0;
  if (base < needed) PixelOf(base, i, x, y);
  std::int32_t rowLength = InShortRow(fMap.square, fMap.ncol_odd, fMap.ncol_even, y) ? X - 1 : X;
  const std::int64_t last = std::min(next, needed + 1);  // the line after the last is read too
  double v[7];
  TDataLineParser lines;
  // The angles of the line before and its orientation. No line gives NaN
  // angles, so the first line never matches.
  TEulAng lastAngles;
  lastAngles.fill(std::numeric_limits<double>::quiet_NaN());
  TQuat lastG{};
  std::int64_t p = first;
  for (std::int64_t j = base; j < last; ++j) {
    std::int64_t stop, after;
    if (!FindLine(b, p, plain, end - 1, stop, after)) return Fail(k, TFault::LongLine, j, p);
    if (j == needed) break;
    std::int32_t phaseWord = 0;
    // The buffer holds the file's bytes up to End (FindLine may have moved it).
    if (!lines.Parse(std::string_view(b.At(p), static_cast<std::size_t>(stop - p)), b.At(b.End), v,
                     phaseWord))
      return Fail(k, TFault::Words, j, p);
    std::int32_t phase = 0;
    TEulAng angles;
    if (!AngPoint(v, phaseWord, P, laue, phase, angles))
      return Fail(k, TFault::Phase, j, p, phaseWord);
    const std::size_t at = static_cast<std::size_t>(i);
    phases[at] = phase;
    if (BC) BC[at] = BandContrast(v[5]);
    // Cleaned-up maps repeat an orientation along whole grains: the same
    // angles (to the bit) give the same orientation without the sines.
    if (std::memcmp(&angles, &lastAngles, sizeof angles) != 0) {
      TQuat q;
      EulerToQuat(angles, q, false);
      QuatMultiply(fData.Frame, q, lastG);
      lastAngles = angles;
    }
    G[at] = lastG;
    if (++x == rowLength) {
      if (rowLength < X) {  // the filler repeats its left neighbour
        G[at + 1] = G[at];
        phases[at + 1] = phase;
      }
      x = 0;
      ++y;
      i = std::int64_t{y} * X;
      rowLength = InShortRow(fMap.square, fMap.ncol_odd, fMap.ncol_even, y) ? X - 1 : X;
    } else {
      ++i;
    }
    p = after;
  }
  return {from, to, false};
}

void TChunkReader::RaiseErrors(bool Failed) const {
  const TError* first = nullptr;
  if (Failed)
    for (const TError& e : fErrors)
      if (e.Fault != TFault::None && (!first || e.Index < first->Index)) first = &e;
  const std::string& path = fData.Path;
  const std::int32_t X = fMap.XCells, Y = fMap.YCells;
  if (first) {
    const std::int64_t no = fData.FirstLine + first->Index;
    if (first->Fault == TFault::Phase) ThrowPhaseWord(path, no, fData.P, first->PhaseWord);
    // The line reader, started at the line, says what is wrong with it (and
    // refuses a line that is too long by itself).
    TLineReader in(path, TLineReader::TStart{first->Offset, no});
    std::string_view line;
    const bool have = in.Next(line);
    if (first->Fault == TFault::Words)
      ExplainBadDataLine(in, line, have, TooFewDataLines(fData.Needed, X, Y, first->Index));
    throw FileError(
        path, no,
        "expected a line of at most " + std::to_string(TLineReader::kMaxLine) + " characters");
  }
  const std::int64_t total = fTotal.load();
  if (total < fData.Needed)
    throw FileError(path, fData.FirstLine + total, TooFewDataLines(fData.Needed, X, Y, total));
}

}  // namespace

void ReadAngDataInChunks(TEBSDMap& Map, const TAngData& Data, const TProgress& Progress,
                         int Threads, std::size_t ChunkBytes) {
  const std::int64_t bytes = Data.FileSize - Data.Offset;
  std::int64_t chunk = static_cast<std::int64_t>(ChunkBytes);
  if (chunk <= 0)
    chunk = std::clamp(bytes / std::max<std::int32_t>(Map.YCells, 1) * 8, kLeastChunk, kMostChunk);
  const std::int64_t chunks = bytes > 0 ? (bytes + chunk - 1) / chunk : 0;
  if (Threads <= 0)
    Threads = ChunkBytes > 0 || Map.PixelCount() >= kParallelPixelsFrom ? ThreadCount() : 1;
  Threads =
      static_cast<int>(std::clamp<std::int64_t>(Threads, 1, std::max<std::int64_t>(chunks, 1)));

  TLoadPipeline pipeline(Map, Progress);
  TChunkReader reader(Map, Data, pipeline, chunk, chunks, Threads);
  TLoadPipeline::TPlan plan;
  plan.Chunks = chunks;
  plan.Threads = Threads;
  plan.ReplayReading = true;
  plan.RowPump = true;
  plan.Neighbours = true;
  const bool done =
      pipeline.Run(plan, [&reader](std::int64_t k, int Slot) { return reader.Decode(k, Slot); });
  reader.RaiseErrors(!done);
}

}  // namespace tavrix::detail
