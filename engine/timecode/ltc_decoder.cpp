#include "engine/timecode/ltc_decoder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/helper_process.h"
#include "engine/platform/log.h"
#include "engine/platform/reader_file.h"
#include "engine/timecode/asset_probe.h"
#include "engine/timecode/audio_loader.h"
#include "engine/timecode/blocking_io.h"

namespace ardentwick::LTCDecoder {

namespace {

constexpr double kLoadRate = 48000;
constexpr double kLoadSeconds = 10.0;
constexpr std::size_t kLeastCrossings = 161;
constexpr std::size_t kWordBits = 80;
constexpr std::size_t kLongestBitList = 161;
constexpr double kMeanRadiusSeconds = 0.0015;
constexpr double kBlockSeconds = 0.01;
constexpr float kSilentMedian = 0.0001f;
constexpr float kThresholdShare = 0.3f;

bool differInSign(float a, float b) { return (a >= 0) != (b >= 0); }

// The label a word spells at a rate, as the timecode parser reads it.
std::optional<Timecode> timecodeOf(const Frame& word, FrameRate rate, bool dropFrame) {
  std::string text = fmt::format("{:02d}:{:02d}:{:02d}{}{:02d}", word.h, word.m, word.s,
                                 dropFrame ? ";" : ":", word.f);
  return Timecode::fromString(text, rate);
}

// A whole number of samples for a duration at a rate, truncated, at least `least`.
std::size_t samplesIn(double seconds, double sampleRate, std::size_t least) {
  double count = std::trunc(sampleRate * seconds);
  if (!(count >= double(least))) return least;
  if (count >= double(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::size_t>(count);
}

}  // namespace

const std::array<bool, 16>& syncWord() {
  static const std::array<bool, 16> word = [] {
    std::array<bool, 16> bits{};
    for (int i = 0; i < 16; ++i) bits[std::size_t(i)] = ((0x3FFD >> (15 - i)) & 1) != 0;
    return bits;
  }();
  return word;
}

std::vector<double> zeroCrossings(std::span<const float> x, double sampleRate) {
  const std::size_t n = x.size();
  if (n == 0 || !(sampleRate > 0) || !std::isfinite(sampleRate)) return {};

  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    prefix[i + 1] = prefix[i] + (std::isfinite(x[i]) ? double(x[i]) : 0.0);
  }
  // The local mean over ±1.5 ms takes out DC offsets and slow drifts.
  const std::size_t radius = samplesIn(kMeanRadiusSeconds, sampleRate, 1);
  std::vector<float> y(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) continue;
    std::size_t lo = i > radius ? i - radius : 0;
    std::size_t hi = std::min(n, i + radius + 1);
    double mean = (prefix[hi] - prefix[lo]) / double(hi - lo);
    y[i] = x[i] - static_cast<float>(mean);
  }

  // A threshold per 10 ms block follows the level as it changes along the recording.
  const std::size_t block = samplesIn(kBlockSeconds, sampleRate, 8);
  std::vector<float> thresholds;
  std::vector<float> magnitudes;
  for (std::size_t first = 0; first < n; first += block) {
    std::size_t last = std::min(n, first + block);
    magnitudes.assign(y.begin() + std::ptrdiff_t(first), y.begin() + std::ptrdiff_t(last));
    for (float& value : magnitudes) value = std::fabs(value);
    std::sort(magnitudes.begin(), magnitudes.end());
    float median = magnitudes[magnitudes.size() / 2];
    thresholds.push_back(median > kSilentMedian ? kThresholdShare * median
                                                : std::numeric_limits<float>::infinity());
  }

  // Hysteresis: a crossing counts only once the signal has swung past the threshold on the
  // other side, so noise around zero adds none.
  enum class State { initial, high, low };
  State state = State::initial;
  std::optional<double> candidate;
  std::vector<double> crossings;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) continue;
    if (i > 0 && std::isfinite(x[i - 1]) && differInSign(y[i - 1], y[i])) {
      float fraction = y[i - 1] / (y[i - 1] - y[i]);
      candidate = double(i - 1) + double(fraction);
    }
    const float threshold = thresholds[i / block];
    if (y[i] > threshold) {
      if (state == State::low && candidate) crossings.push_back(*candidate);
      state = State::high;
    } else if (y[i] < -threshold) {
      if (state == State::high && candidate) crossings.push_back(*candidate);
      state = State::low;
    }
  }
  return crossings;
}

std::optional<Frame> parse(std::span<const Bit> bits) {
  if (bits.size() < kWordBits) return std::nullopt;
  auto field = [&](std::size_t start, std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) value += (bits[start + i].value ? 1 : 0) << i;
    return value;
  };
  const int frameUnits = field(0, 4), secondUnits = field(16, 4), minuteUnits = field(32, 4),
            hourUnits = field(48, 4);
  Frame word;
  word.f = frameUnits + 10 * field(8, 2);
  word.s = secondUnits + 10 * field(24, 3);
  word.m = minuteUnits + 10 * field(40, 3);
  word.h = hourUnits + 10 * field(56, 2);
  word.dropFrame = bits[10].value;
  word.start = bits[0].time;
  if (frameUnits > 9 || secondUnits > 9 || minuteUnits > 9 || hourUnits > 9) return std::nullopt;
  if (word.s > 59 || word.m > 59 || word.h > 23) return std::nullopt;
  return word;
}

std::vector<Frame> frames(std::span<const double> c) {
  if (c.size() < 2) return {};
  std::vector<double> d(c.size() - 1);
  for (std::size_t k = 0; k + 1 < c.size(); ++k) d[k] = c[k + 1] - c[k];

  // A quarter of the way up the sorted intervals lies among the half-bit cells; the median of
  // those short intervals is the half-bit time.
  std::vector<double> sorted = d;
  std::sort(sorted.begin(), sorted.end());
  const double quarter = sorted[sorted.size() / 4];
  if (!(quarter > 0)) return {};
  auto shortEnd = std::lower_bound(sorted.begin(), sorted.end(), 1.5 * quarter);
  const std::size_t shortCount = std::size_t(shortEnd - sorted.begin());
  const double halfBit = sorted[shortCount / 2];
  const double lo = 1.5 * halfBit;
  const double hi = 2.5 * halfBit;

  const std::array<bool, 16>& sync = syncWord();
  std::vector<Frame> words;
  std::vector<Bit> bits;
  auto append = [&](bool value, double time) {
    bits.push_back({value, time});
    if (bits.size() < kWordBits) return;
    if (std::equal(sync.begin(), sync.end(), bits.end() - 16,
                   [](bool expected, const Bit& bit) { return bit.value == expected; })) {
      if (std::optional<Frame> word = parse(std::span(bits).last(kWordBits))) {
        words.push_back(*word);
      }
      bits.clear();
    } else if (bits.size() >= kLongestBitList) {
      bits.erase(bits.begin(), bits.end() - std::ptrdiff_t(kWordBits));
    }
  };
  for (std::size_t k = 0; k < d.size();) {
    if (lo <= d[k] && d[k] < hi) {
      append(false, c[k]);
      k += 1;
    } else if (d[k] < lo && k + 1 < d.size() && d[k + 1] < lo) {
      append(true, c[k]);
      k += 2;
    } else {
      bits.clear();
      k += 1;
    }
  }
  return words;
}

std::optional<Decoded> decode(std::span<const float> samples, double sampleRate) {
  if (!(sampleRate > 0) || !std::isfinite(sampleRate) || samples.size() < 2) return std::nullopt;
  std::vector<double> crossings = zeroCrossings(samples, sampleRate);
  if (crossings.size() < kLeastCrossings) return std::nullopt;
  for (double& crossing : crossings) crossing /= sampleRate;
  std::vector<Frame> words = frames(crossings);
  if (words.size() < 3) return std::nullopt;

  std::vector<double> spacings;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    spacings.push_back(words[i + 1].start - words[i].start);
  }
  std::sort(spacings.begin(), spacings.end());
  const double spacing = spacings[spacings.size() / 2];
  if (!std::isfinite(spacing) || !(spacing > 0.001) || !(spacing < 1.0)) return std::nullopt;
  const long fps = std::lround(1.0 / spacing);

  const auto flagged =
      std::count_if(words.begin(), words.end(), [](const Frame& w) { return w.dropFrame; });
  const bool dropMajority = std::size_t(flagged) * 2 > words.size();
  FrameRate provisional;
  switch (fps) {
    case 24:
      provisional = FrameRate::fps24;
      break;
    case 25:
      provisional = FrameRate::fps25;
      break;
    case 30:
      provisional = dropMajority ? FrameRate::fps29_97 : FrameRate::fps30;
      break;
    default:
      return std::nullopt;
  }
  const bool provisionalDrop = provisional == FrameRate::fps29_97;

  std::vector<std::optional<std::int64_t>> numbers;
  for (const Frame& word : words) {
    std::optional<Timecode> timecode;
    if (word.f < fps) timecode = timecodeOf(word, provisional, provisionalDrop);
    numbers.push_back(timecode ? std::optional(timecode->frameNumber()) : std::nullopt);
  }

  // Runs of consecutive frame numbers; a run joins only when it is at least three words long
  // and moves past every run kept before, so a jump back in the timecode is passed over.
  std::vector<std::size_t> kept;
  std::vector<std::size_t> run;
  auto closeRun = [&] {
    if (run.size() >= 3 && (kept.empty() || *numbers[run.front()] > *numbers[kept.back()])) {
      kept.insert(kept.end(), run.begin(), run.end());
    }
    run.clear();
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (numbers[i] && !run.empty() && *numbers[i] == *numbers[run.back()] + 1) {
      run.push_back(i);
      continue;
    }
    closeRun();
    if (numbers[i]) run.push_back(i);
  }
  closeRun();
  if (kept.empty()) return std::nullopt;

  // The exact rate from how frame numbers advance with time.
  const Frame& first = words[kept.front()];
  const std::int64_t firstNumber = *numbers[kept.front()];
  double meanX = 0, meanT = 0;
  for (std::size_t i : kept) {
    meanX += double(*numbers[i] - firstNumber);
    meanT += words[i].start;
  }
  meanX /= double(kept.size());
  meanT /= double(kept.size());
  double sxx = 0, sxt = 0;
  for (std::size_t i : kept) {
    double dx = double(*numbers[i] - firstNumber) - meanX;
    sxx += dx * dx;
    sxt += dx * (words[i].start - meanT);
  }
  if (!(sxx > 0) || !(sxt > 0)) return std::nullopt;
  std::optional<FrameRate> fitted = FrameRates::nearest(sxx / sxt);

  if (dropMajority) {
    if (fitted != FrameRate::fps29_97) return std::nullopt;
  } else if (!fitted || FrameRates::nominal(*fitted) != fps) {
    return std::nullopt;
  }
  std::optional<Timecode> timecode = timecodeOf(first, *fitted, dropMajority);
  if (!timecode) return std::nullopt;
  return Decoded{*timecode, first.start};
}

namespace InProcess {

std::optional<FirstWord> firstWord(const std::filesystem::path& file, std::stop_token stop,
                                   FileCalls& calls) {
  const AudioChannels audio = AudioLoader::load(file, kLoadRate, kLoadSeconds, stop, calls);
  for (std::size_t channel = 0; channel < audio.channels.size(); ++channel) {
    if (std::optional<Decoded> decoded = decode(audio.channels[channel], audio.sampleRate)) {
      return FirstWord{int(channel), *decoded};
    }
  }
  return std::nullopt;
}

}  // namespace InProcess

namespace {

// The helper's reply: a kind, then for a word found its channel, the word's frame number, rate
// and drop-frame flag and its start; for a load that failed, why.
enum class ReplyKind : char { found = 'F', none = 'N', failed = 'X' };

constexpr std::size_t kFoundBytes =
    1 + sizeof(std::int32_t) + sizeof(std::int64_t) + sizeof(std::int32_t) + 1 + sizeof(double);

std::string foundReply(const FirstWord& word) {
  std::string reply(kFoundBytes, '\0');
  char* at = reply.data();
  auto put = [&at](const auto& value) {
    std::memcpy(at, &value, sizeof value);
    at += sizeof value;
  };
  put(static_cast<char>(ReplyKind::found));
  put(static_cast<std::int32_t>(word.channel));
  put(static_cast<std::int64_t>(word.decoded.timecode.frameNumber()));
  put(static_cast<std::int32_t>(word.decoded.timecode.rate()));
  put(static_cast<char>(word.decoded.timecode.dropFrame() ? 1 : 0));
  put(word.decoded.offsetSeconds);
  return reply;
}

// Throws Error on a reply that is not one foundReply wrote.
FirstWord wordOf(std::string_view reply) {
  if (reply.size() != kFoundBytes) throw Error("a short message from the helper");
  const char* at = reply.data() + 1;
  auto get = [&at]<typename T>(T value) {
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
  };
  const auto channel = get(std::int32_t{});
  const auto number = get(std::int64_t{});
  const auto rate = get(std::int32_t{});
  const bool dropFrame = get(char{}) != 0;
  const double offset = get(double{});
  if (channel < 0 || rate < 0 || rate > static_cast<std::int32_t>(FrameRate::fps60) || number < 0 ||
      !std::isfinite(offset)) {
    throw Error("a message from the helper that is no timecode");
  }
  return {channel, {Timecode(number, static_cast<FrameRate>(rate), dropFrame), offset}};
}

// A search reads the first ten seconds of sound, but the demuxer first reads the file's header,
// whose sample tables grow with a long take's media: as for a probe, a few seconds and a few
// hundred MiB, and each GiB of the file adds CPU and memory (5 s and 4 s a GiB at most). Ten
// seconds of 48 kHz floats take 1.9 MB a channel: 64 channels fit many times over, and their
// decoding and search take well under a second. A file of a few MB is given 2 s and a quarter
// second a MiB.
Helper::Limits searchLimits(std::uint64_t fileBytes) {
  const double gibibytes = static_cast<double>(fileBytes) / double(1 << 30);
  return ReaderFile::sized({.baseSeconds = 2.0,
                            .secondsPerMiB = 0.25,
                            .most = {.cpuSeconds = 5.0 + 4.0 * gibibytes,
                                     .memoryBytes = (std::uint64_t{512} << 20) + (fileBytes >> 9)}},
                           fileBytes);
}

const Logger& logger() {
  static const Logger log("timecode");
  return log;
}

void logFailure(const std::filesystem::path& file, std::string_view why) {
  logger().warning("the LTC search could not read the sound of " + file.string() + ": " +
                   std::string(why));
}

// Runs on the blocking pool: opening the file may wait on a hung drive.
std::optional<FirstWord> search(const std::filesystem::path& file, const std::stop_token& stop,
                                FileCalls& calls) {
  const ReaderFile::OpenedFile opened = ReaderFile::OpenedFile::open(file, calls);
  if (opened.error() != 0) {
    logFailure(file, std::strerror(opened.error()));
    return std::nullopt;
  }
  if (!opened.regular()) {
    logFailure(file, "not a regular file");
    return std::nullopt;
  }
  // A file the seam keeps elsewhere (in memory, for the fuzzers) is searched here.
  if (!opened.passable()) {
    try {
      return InProcess::firstWord(file, stop, calls);
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& error) {
      logFailure(file, error.what());
      return std::nullopt;
    }
  }
  ReaderFile::FileCall call(kJobName, {}, searchLimits(opened.bytes()), "the LTC search");
  call.stop = stop;
  const ReaderFile::Answer result = ReaderFile::call(file, opened, std::move(call), logger());
  if (!result.ok()) return std::nullopt;
  const auto kind = result.reply.empty() ? ReplyKind::none : ReplyKind(result.reply[0]);
  switch (kind) {
    case ReplyKind::none:
      return std::nullopt;
    case ReplyKind::failed:
      // The decoder's own text is for the log; the file is damaged.
      logFailure(file, std::string(ReaderFile::words(ReaderFile::Why::damaged)) + " (" +
                           std::string(std::string_view(result.reply).substr(1)) + ")");
      return std::nullopt;
    case ReplyKind::found:
      break;
  }
  try {
    return wordOf(result.reply);
  } catch (const Error& error) {
    logFailure(file, error.what());
    return std::nullopt;
  }
}

}  // namespace

std::string runJob(std::string_view request, std::span<const int> fds) {
  if (!request.empty() || fds.size() != 1) throw Error("an LTC search takes one file");
  // The descriptor's own file, whatever became of its name since the parent opened it.
  const std::filesystem::path file = "/proc/self/fd/" + std::to_string(fds[0]);
  try {
    const std::optional<FirstWord> word = InProcess::firstWord(file);
    if (!word) return std::string(1, static_cast<char>(ReplyKind::none));
    return foundReply(*word);
  } catch (const std::bad_alloc&) {
    throw;  // the memory limit, reported as such
  } catch (const Error& error) {
    return static_cast<char>(ReplyKind::failed) + std::string(error.what());
  }
}

std::optional<Found> ltcChannel(const std::filesystem::path& file, std::stop_token stop,
                                FileCalls& calls) {
  const std::optional<FirstWord> word = BlockingIO::run([&] { return search(file, stop, calls); });
  if (!word) return std::nullopt;

  double duration = BlockingIO::run([&] {
    // Read in a reader helper: a clip's header cannot hold this process.
    std::optional<AssetFacts> probe = AssetProbeJob::probe(file, calls);
    return probe ? probe->duration.value_or(0.0) : 0.0;
  });

  // Back from the first word to the first sample, wrapped into one day.
  const Timecode& timecode = word->decoded.timecode;
  const FrameRate rate = timecode.rate();
  const bool dropFrame = timecode.dropFrame();
  double seconds = double(timecode.frameNumber()) / FrameRates::framesPerSecond(rate) -
                   word->decoded.offsetSeconds;
  std::int64_t number = Timecode::fromSeconds(seconds, rate, dropFrame).frameNumber();
  std::int64_t day = std::int64_t(FrameRates::nominal(rate)) * 86400 - (dropFrame ? 2592 : 0);
  std::int64_t start = (number % day + day) % day;
  return Found{word->channel,
               ClipTimecode{Timecode(start, rate, dropFrame), rate, duration, TimecodeSource::ltc}};
}

}  // namespace ardentwick::LTCDecoder
