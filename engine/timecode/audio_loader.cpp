#include "engine/timecode/audio_loader.h"

extern "C" {
#include <libavutil/error.h>
}

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "engine/media/ffmpeg_input.h"
#include "engine/platform/files.h"
#include "engine/platform/helper_process.h"
#include "engine/platform/log.h"
#include "engine/platform/reader_file.h"
#include "engine/timecode/blocking_io.h"
#include "engine/timecode/sound_decoder.h"

namespace ardentwick {

namespace fs = std::filesystem;

AudioLoadError::AudioLoadError(Kind kind, std::string text)
    : Error(text), m_kind(kind), m_text(std::move(text)) {}

AudioLoadError AudioLoadError::cannotRead(std::string text) {
  return AudioLoadError(Kind::cannotRead, std::move(text));
}

namespace AudioLoader {

namespace {

// Products from 2^53 on are no longer whole sample counts a double can tell apart.
constexpr double kLargestTarget = 9007199254740992.0;

}  // namespace

std::optional<std::size_t> targetLength(std::optional<double> maxSeconds, double durationSeconds,
                                        double sampleRate) {
  double limit = durationSeconds;
  if (maxSeconds && *maxSeconds < durationSeconds) limit = *maxSeconds;
  if (!std::isfinite(limit) || limit < 0) return std::nullopt;
  double product = std::round(limit * sampleRate);
  if (!(product < kLargestTarget)) return std::nullopt;
  return static_cast<std::size_t>(product);
}

void fitToLength(std::vector<float>& channel, std::size_t target) {
  channel.resize(fittedLength(channel.size(), target), 0.0f);
}

std::size_t fittedLength(std::size_t length, std::size_t target) {
  if (length > target || target - length <= SoundDecoder::kPaddingLimit) return target;
  return length;
}

AudioChannels load(const fs::path& file, double sampleRate, std::optional<double> maxSeconds,
                   std::stop_token stop, FileCalls& calls) {
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) {
    throw AudioLoadError::cannotRead("bad sample rate");
  }

  // With a maximum, reading ends once the maximum's worth of samples is there.
  std::optional<std::size_t> wanted;
  if (maxSeconds && *maxSeconds >= 0) {
    double samples = std::ceil(*maxSeconds * sampleRate);
    if (samples < kLargestTarget) wanted = static_cast<std::size_t>(samples);
  }

  try {
    return BlockingIO::run(
        [&] { return SoundDecoder::channels(file, sampleRate, maxSeconds, wanted, stop, calls); });
  } catch (const std::bad_alloc&) {
    // More sound than memory holds (or no memory left to hand the work to a thread) fails this
    // file only, as any other failed read would.
    throw MediaError("allocate", file, AVERROR(ENOMEM));
  }
}

namespace {

using SoundDecoder::Choice;
using SoundDecoder::SignalPass;

bool validRate(double sampleRate) { return sampleRate > 0 && std::isfinite(sampleRate); }

bool levelKept(double level, float floor) {
  const auto value = static_cast<float>(level);
  return std::isfinite(value) && value >= floor;
}

// Which channels one pass keeps, in a form that crosses to the helper.
struct PassChoice {
  enum class Mode : char {
    every = 'e',         // every channel but the one left out
    loud = 'l',          // those of `every` but the ones heard below the floor at the start
    exactly = 'x',       // the channels of `list`
    firstUntried = 'f',  // the first channel that may be used and is not marked in `list`
  };
  Mode mode = Mode::every;
  std::vector<char> list;
};

// The first channel `choice` (firstUntried) takes among `candidates`.
std::optional<std::size_t> firstUntried(const std::vector<char>& candidates,
                                        const std::vector<char>& tried) {
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (candidates[c] && !(c < tried.size() && tried[c])) return c;
  }
  return std::nullopt;
}

Choice choiceOf(const PassChoice& choice) {
  return [choice](const std::vector<char>& candidates) {
    switch (choice.mode) {
      case PassChoice::Mode::every:
      case PassChoice::Mode::loud:
        return candidates;
      case PassChoice::Mode::exactly:
        return choice.list;
      case PassChoice::Mode::firstUntried:
        break;
    }
    std::vector<char> taken(candidates.size(), 0);
    if (std::optional<std::size_t> c = firstUntried(candidates, choice.list)) taken[*c] = 1;
    return taken;
  };
}

// One pass over the file, keeping the channels `choice` takes in one signal.
using PassRunner = std::function<SignalPass(const PassChoice& choice)>;

// The mixed signal of a pass: cut to the length of the stream of the first channel kept.
AudioSignal mixedResult(SignalPass& pass, const std::vector<char>& kept) {
  const auto first = std::find(kept.begin(), kept.end(), 1);
  if (first == kept.end()) return AudioSignal(pass.signal.sampleRate());
  const int track = pass.channelTrack[static_cast<std::size_t>(first - kept.begin())];
  pass.signal.resize(pass.lengths[static_cast<std::size_t>(track)]);
  return std::move(pass.signal);
}

// Whether the sum a pass formed is the one the levels of the whole file ask for: the sum of every
// channel that may be used when none sounds below the floor, else the sum of the channels kept
// (the channels of a stream that adds to the signal, and only of such streams). A channel summed
// that held only zeros adds nothing.
bool summedAsAsked(const SignalPass& pass, const std::vector<char>& kept, bool leaveQuietOut) {
  std::vector<char> addsKept(pass.lengths.size(), 0);
  std::vector<char> adds(pass.lengths.size(), 0);
  for (std::size_t c = 0; c < kept.size(); ++c) {
    const auto track = static_cast<std::size_t>(pass.channelTrack[c]);
    const char wanted = leaveQuietOut ? kept[c] : pass.candidates[c];
    if (wanted) addsKept[track] = 1;
    if (pass.summed[c]) adds[track] = 1;
    if (pass.summed[c] != wanted && !(pass.summed[c] && !pass.sounding[c])) return false;
  }
  return adds == addsKept;
}

// One reading judges every channel's level and forms the sum of the channels that were loud
// enough over the first seconds. When the whole file agrees with that choice, as it does for a
// channel left open or a microphone off all day, that sum is the load; otherwise the file is
// read again for the sum the levels ask for, which the reading's signal, let go first, leaves
// the whole room.
AudioSignal mixed(const SignalRequest& request, const PassRunner& readSignal) {
  SignalPass pass = readSignal({.mode = PassChoice::Mode::loud, .list = {}});
  std::vector<char> kept(pass.candidates.size(), 0);
  bool leaveQuietOut = false;
  for (std::size_t c = 0; c < kept.size(); ++c) {
    if (!pass.candidates[c]) continue;
    kept[c] = levelKept(pass.levels[c], request.levelFloor) ? 1 : 0;
    // Silence adds nothing to the sum; any other channel below the floor must come out of it.
    if (!kept[c] && pass.sounding[c]) leaveQuietOut = true;
  }
  if (summedAsAsked(pass, kept, leaveQuietOut)) return mixedResult(pass, kept);
  pass.signal = AudioSignal();
  SignalPass again =
      readSignal(leaveQuietOut ? PassChoice{.mode = PassChoice::Mode::exactly, .list = kept}
                               : PassChoice{.mode = PassChoice::Mode::every, .list = {}});
  return mixedResult(again, kept);
}

AudioSignal firstUsable(const SignalRequest& request, const PassRunner& readSignal) {
  std::vector<char> passedOver;  // channels tried, or found silent on the way
  while (true) {
    SignalPass pass = readSignal({.mode = PassChoice::Mode::firstUntried, .list = passedOver});
    const std::optional<std::size_t> picked = firstUntried(pass.candidates, passedOver);
    if (!picked) return AudioSignal(request.sampleRate);
    passedOver.resize(pass.candidates.size(), 0);
    const int track = pass.channelTrack[*picked];
    passedOver[*picked] = 1;
    // The other channels of the stream read: one that holds a single value throughout (silence
    // or a constant offset) gives no envelope and is not tried.
    for (std::size_t c = 0; c < passedOver.size(); ++c) {
      if (pass.channelTrack[c] == track && !pass.varying[c]) passedOver[c] = 1;
    }
    if (pass.varying[*picked]) {
      pass.signal.resize(pass.lengths[static_cast<std::size_t>(track)]);
      if (!request.usable || request.usable(pass.signal)) return std::move(pass.signal);
    }
    // The signal of this reading goes before the next one starts, which has the whole room.
  }
}

AudioSignal passes(const fs::path& file, const SignalRequest& request,
                   const PassRunner& readSignal) {
  if (!validRate(request.sampleRate)) throw AudioLoadError::cannotRead("bad sample rate");
  try {
    switch (request.kind) {
      case SignalRequest::Kind::mixed:
        return mixed(request, readSignal);
      case SignalRequest::Kind::firstUsable:
        return firstUsable(request, readSignal);
    }
    return AudioSignal(request.sampleRate);
  } catch (const std::bad_alloc&) {
    throw MediaError("allocate", file, AVERROR(ENOMEM));
  }
}

// ---- What crosses between the loader and its helper ---------------------------------------

class Writer {
 public:
  template <typename T>
  void put(const T& value) {
    m_bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
  }
  template <typename T>
  void putAll(const std::vector<T>& values) {
    put<std::uint64_t>(values.size());
    if (!values.empty()) putRaw(values.data(), values.size() * sizeof(T));
  }
  void putRaw(const void* data, std::size_t bytes) {
    m_bytes.append(static_cast<const char*>(data), bytes);
  }
  void putText(std::string_view text) {
    put<std::uint64_t>(text.size());
    m_bytes.append(text);
  }
  std::string take() { return std::move(m_bytes); }

 private:
  std::string m_bytes;
};

// Throws on a message cut short: the helper's reply is the program's own, so that is a fault of
// the channel, reported as the file's failure.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
  template <typename T>
  T get() {
    T value{};
    std::memcpy(&value, take(sizeof(T)).data(), sizeof(T));
    return value;
  }
  template <typename T>
  std::vector<T> getAll() {
    const auto count = get<std::uint64_t>();
    if (count > m_bytes.size() / sizeof(T)) throw Error("a short message from the helper");
    std::vector<T> values(count);
    const std::string_view bytes = take(count * sizeof(T));
    if (count > 0) std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
  }
  std::string getText() {
    const auto count = get<std::uint64_t>();
    return std::string(take(count));
  }
  std::string_view take(std::size_t count) {
    if (count > m_bytes.size()) throw Error("a short message from the helper");
    std::string_view part = m_bytes.substr(0, count);
    m_bytes.remove_prefix(count);
    return part;
  }

 private:
  std::string_view m_bytes;
};

enum class ReplyKind : char { pass = 'P', audioLoadError = 'A', mediaError = 'M' };

// The signal's whole blocks go through shared memory the parent passes with the call (a memfd):
// the helper writes them into it as the signal holds them, and the parent reads them back into
// its own signal, a page at a time. The reply carries the rate, the count of blocks and the
// tail. Nothing is converted on either side, and no byte of sound crosses the socket.
void putSignal(Writer& out, const AudioSignal& signal, int shared) {
  off_t offset = 0;
  for (std::span<const std::byte> run : signal.blockRuns()) {
    while (!run.empty()) {
      const ssize_t done = ::pwrite(shared, run.data(), run.size(), offset);
      if (done < 0 && errno == EINTR) continue;
      // Shared memory that cannot grow is memory running out.
      if (done <= 0) throw std::bad_alloc();
      run = run.subspan(static_cast<std::size_t>(done));
      offset += done;
    }
  }
  out.put<double>(signal.sampleRate());
  out.put<std::uint64_t>(signal.blockCount());
  const std::span<const float> tail = signal.tail();
  out.putAll(std::vector<float>(tail.begin(), tail.end()));
}

// The shared memory may hold no more than the request's room, and exactly the blocks the reply
// names, at the rate asked for: anything else is no signal this call asked for.
AudioSignal getSignal(Reader& in, int shared, double sampleRate, std::size_t room) {
  const auto rate = in.get<double>();
  const auto blocks = in.get<std::uint64_t>();
  const std::vector<float> tail = in.getAll<float>();
  struct stat info {};
  // A signal at another rate than the one asked for would be matched as if at that rate.
  if (!(rate == sampleRate) || tail.size() >= AudioSignal::kBlock ||
      blocks > room / AudioSignal::kBlockBytes || ::fstat(shared, &info) != 0 ||
      static_cast<std::uint64_t>(info.st_size) != blocks * AudioSignal::kBlockBytes) {
    throw Error("a short message from the helper");
  }
  off_t offset = 0;
  return AudioSignal::restore(
      rate, blocks,
      [&](std::span<std::byte> run) {
        while (!run.empty()) {
          const ssize_t done = ::pread(shared, run.data(), run.size(), offset);
          if (done < 0 && errno == EINTR) continue;
          if (done <= 0) throw Error("a short message from the helper");
          run = run.subspan(static_cast<std::size_t>(done));
          offset += done;
        }
      },
      tail);
}

std::string passRequest(const SignalRequest& request, const PassChoice& choice) {
  Writer out;
  out.put<double>(request.sampleRate);
  out.put<char>(request.leaveOut ? 1 : 0);
  out.put<std::int32_t>(request.leaveOut.value_or(0));
  out.put<std::uint64_t>(request.room);
  out.put<char>(static_cast<char>(choice.mode));
  out.putAll(choice.list);
  out.put<float>(request.levelFloor);
  return out.take();
}

std::string passReply(SignalPass& pass, int shared) {
  Writer out;
  out.put(static_cast<char>(ReplyKind::pass));
  out.putAll(pass.candidates);
  out.putAll(pass.levels);
  out.putAll(pass.sounding);
  out.putAll(pass.varying);
  out.putAll(pass.summed);
  out.putAll(pass.channelTrack);
  std::vector<std::uint64_t> lengths(pass.lengths.begin(), pass.lengths.end());
  out.putAll(lengths);
  putSignal(out, pass.signal, shared);
  pass.signal = AudioSignal();
  return out.take();
}

const Logger& logger() {
  static const Logger log("timecode");
  return log;
}

// The file's failure in the application's words, its raw text in the log.
[[noreturn]] void failRead(const fs::path& file, const ReaderFile::Failure& failure) {
  logger().warning("the sound of " + file.string() + " could not be loaded (" +
                   std::string(ReaderFile::words(failure.why)) + "): " + failure.detail);
  throw AudioLoadError::cannotRead(std::string(ReaderFile::words(failure.why)));
}

// The pass the helper replied, or the failure it reported, thrown as the loader throws it: a
// drive's failed read as MediaError "read" (the file is unreadable, with the system's text), a
// decoder's own error as a damaged file, memory running out in the decoder as a file that needs
// more than one may take.
SignalPass passOf(const fs::path& file, std::string_view reply, int shared,
                  const SignalRequest& request) {
  Reader in(reply);
  const auto kind = static_cast<ReplyKind>(in.get<char>());
  if (kind == ReplyKind::audioLoadError) throw AudioLoadError::cannotRead(in.getText());
  if (kind == ReplyKind::mediaError) {
    std::string call = in.getText();
    const auto code = in.get<std::int32_t>();
    if (call == "read") throw MediaError(std::move(call), file, code);
    const MediaError raw(call, file, code);
    const std::string detail = call + ": " + raw.what();
    failRead(file, call == "allocate" || code == AVERROR(ENOMEM)
                       ? ReaderFile::Failure{ReaderFile::Why::tooCostly, detail}
                       : ReaderFile::decoderFailure(detail));
  }
  if (kind != ReplyKind::pass) throw Error("a short message from the helper");
  SignalPass pass;
  pass.candidates = in.getAll<char>();
  pass.levels = in.getAll<double>();
  pass.sounding = in.getAll<char>();
  pass.varying = in.getAll<char>();
  pass.summed = in.getAll<char>();
  pass.channelTrack = in.getAll<int>();
  for (std::uint64_t length : in.getAll<std::uint64_t>()) pass.lengths.push_back(length);
  const std::size_t channels = pass.candidates.size();
  if (pass.levels.size() != channels || pass.sounding.size() != channels ||
      pass.varying.size() != channels || pass.summed.size() != channels ||
      pass.channelTrack.size() != channels) {
    throw Error("a short message from the helper");
  }
  for (int track : pass.channelTrack) {
    if (track < 0 || static_cast<std::size_t>(track) >= pass.lengths.size()) {
      throw Error("a short message from the helper");
    }
  }
  pass.signal = getSignal(in, shared, request.sampleRate, request.room);
  return pass;
}

// What one pass may spend in the helper. Memory: twice as much signal as the request's room, or
// the file's bytes, allow (the signal and what the decoder and resampler hold on its way), with
// the decoder's working memory on top. The copy the helper writes into the shared memory is not
// counted: pages written to a memfd are the memfd's, not the writer's resident memory, so no
// limit of the helper's bounds them; the job writes only the signal it holds, which the room
// bounds, and the parent checks the memfd's size against the room before reading it. CPU:
// decoding and resampling take well under 2 s of CPU per 100 MB of sound in the codecs cameras
// and recorders use (a 14-hour 48 kHz mono 16-bit WAV, 4.8 GB, in about 60 s); a compressed
// recording holds the most sound in a MiB (AAC at 32 kbit/s, about four minutes, decoded and
// resampled in well under a second). So a pass is given 2 s and a second a MiB of the file, up
// to 10 s and a minute a GiB.
Helper::Limits passLimits(std::size_t room, std::uint64_t fileBytes) {
  const std::uint64_t signal = std::min<std::uint64_t>(
      room, fileBytes * SoundDecoder::kMostSamplesPerByte * sizeof(std::int16_t));
  const double gibibytes = static_cast<double>(fileBytes) / double(1 << 30);
  return ReaderFile::sized({.baseSeconds = 2.0,
                            .secondsPerMiB = 1.0,
                            .most = {.cpuSeconds = 10.0 + 60.0 * gibibytes,
                                     .memoryBytes = 2 * signal + (std::uint64_t{512} << 20)}},
                           fileBytes);
}

SignalPass passInHelper(const fs::path& file, const ReaderFile::OpenedFile& opened,
                        const SignalRequest& request, const PassChoice& choice,
                        const std::stop_token& stop) {
  const int created = ::memfd_create("ardentwick-signal", MFD_CLOEXEC);
  if (created < 0) throw MediaError("allocate", file, AVERROR(errno));
  const UniqueFd shared(created, systemFileCalls());
  ReaderFile::FileCall call(kSignalJobName, passRequest(request, choice),
                            passLimits(request.room, opened.bytes()), "the sound load");
  call.moreFds = {shared.get()};
  call.stop = stop;
  const ReaderFile::Answer answer = ReaderFile::call(file, opened, std::move(call), logger());
  if (!answer.ok()) {
    throw AudioLoadError::cannotRead(std::string(ReaderFile::words(answer.failure->why)));
  }
  try {
    return passOf(file, answer.reply, shared.get(), request);
  } catch (const AudioLoadError&) {
    throw;
  } catch (const MediaError&) {
    throw;
  } catch (const Error& error) {
    // A reply that is no pass this call asked for: the helper read the file wrong.
    failRead(file, ReaderFile::decoderFailure(error.what()));
  }
}

}  // namespace

AudioSignal loadSignal(const fs::path& file, const SignalRequest& request, std::stop_token stop,
                       FileCalls& calls) {
  if (!validRate(request.sampleRate)) throw AudioLoadError::cannotRead("bad sample rate");
  // Opened on the blocking pool, as every read was: a hung drive holds up only this work.
  return BlockingIO::run([&] {
    const ReaderFile::OpenedFile opened = ReaderFile::OpenedFile::open(file, calls);
    // The seam gives the negated errno; errno itself says nothing of it.
    if (opened.error() != 0) throw MediaError("read", file, AVERROR(opened.error()));
    // A FIFO or device named like a sound file is no file this loader reads.
    if (!opened.regular()) {
      throw MediaError("avformat_open_input", file, AVERROR_INVALIDDATA);
    }
    return passes(file, request, [&](const PassChoice& choice) {
      if (stop.stop_requested()) throw Cancelled();
      return passInHelper(file, opened, request, choice, stop);
    });
  });
}

namespace InProcess {

AudioSignal loadSignal(const fs::path& file, const SignalRequest& request, std::stop_token stop,
                       FileCalls& calls) {
  return passes(file, request, [&](const PassChoice& choice) {
    return BlockingIO::run([&] {
      return SoundDecoder::signal(file, request, choiceOf(choice),
                                  choice.mode == PassChoice::Mode::loud, request.room, stop, calls);
    });
  });
}

}  // namespace InProcess

std::string runSignalJob(std::string_view request, std::span<const int> fds) {
  if (fds.size() != 2) throw Error("a sound load takes one file and the memory for its signal");
  Reader in(request);
  SignalRequest asked;
  asked.sampleRate = in.get<double>();
  const bool leaveOut = in.get<char>() != 0;
  const auto leftOut = in.get<std::int32_t>();
  if (leaveOut) asked.leaveOut = leftOut;
  asked.room = in.get<std::uint64_t>();
  PassChoice choice;
  choice.mode = static_cast<PassChoice::Mode>(in.get<char>());
  choice.list = in.getAll<char>();
  asked.levelFloor = in.get<float>();
  // The descriptor's own file, whatever became of its name since the parent opened it.
  const fs::path file = "/proc/self/fd/" + std::to_string(fds[0]);
  try {
    SignalPass pass =
        SoundDecoder::signal(file, asked, choiceOf(choice), choice.mode == PassChoice::Mode::loud,
                             asked.room, {}, systemFileCalls());
    return passReply(pass, fds[1]);
  } catch (const AudioLoadError& error) {
    Writer out;
    out.put(static_cast<char>(ReplyKind::audioLoadError));
    out.putText(error.text());
    return out.take();
  } catch (const MediaError& error) {
    Writer out;
    out.put(static_cast<char>(ReplyKind::mediaError));
    out.putText(error.call());
    out.put<std::int32_t>(error.code());
    return out.take();
  }
}

}  // namespace AudioLoader
}  // namespace ardentwick
