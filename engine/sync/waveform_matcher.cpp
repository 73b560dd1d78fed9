/*
 * Turns audio into loudness envelopes and finds where a clip's envelope lies in one of several
 * references. coarseEnvelope reduces samples to mean magnitudes and gives up on audio that is too
 * short, too quiet or flat. matchEnvelopes brings clip and references to zero mean and RMS 1, has
 * score rate the lags that crossCorrelate computes through the FFT, then weighs the best lag of
 * each reference against the others. Failure travels upwards as an empty optional, except that
 * matchEnvelopes merely skips a reference that fails. The only state shared between calls is the
 * mutex around FFTW planning.
 */
#include "engine/sync/waveform_matcher.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

namespace ardentwick::WaveformMatcher {

namespace {

// Measured in samples per envelope value: 48000 Hz gives 48 and counts as whole, 44100 Hz gives
// 44.1 and needs fractional windows.
constexpr double kIntegralTolerance = 1e-9;
constexpr float kHalfPeak = 0.5f;
constexpr float kLobeFloor = 0.8f;
// In lags, one per envelope value, so 50 ms at kEnvelopeRate.
constexpr std::size_t kRivalDistance = 50;
// FFTW takes sizes as int; larger transforms are refused like a setup the library cannot make.
constexpr std::size_t kLargestTransform = std::size_t{1} << 30;

// FFTW's planner keeps global state: only executing a plan is thread-safe, so every plan is
// made and destroyed under this one lock.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

struct FftwFree {
  void operator()(void* memory) const { fftwf_free(memory); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;

// The memory is uninitialised and the result is null when FFTW cannot allocate, so callers test it
// before use. Memory from fftwf_malloc shares one alignment, which running a plan on a buffer
// other than its own depends on.
template <typename T>
FftwBuffer<T> allocate(std::size_t count) {
  return FftwBuffer<T>(static_cast<T*>(fftwf_malloc(sizeof(T) * count)));
}

// Owns one FFTW plan, which may be null. The destructor takes the planner lock itself, and
// std::mutex is not recursive, so a non-null Plan must not be destroyed by a thread that already
// holds that lock.
class Plan {
 public:
  explicit Plan(fftwf_plan plan) : m_plan(plan) {}
  ~Plan() {
    if (m_plan == nullptr) return;
    std::lock_guard lock(plannerMutex());
    fftwf_destroy_plan(m_plan);
  }
  // A copy would destroy the same plan a second time.
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  fftwf_plan get() const { return m_plan; }
  explicit operator bool() const { return m_plan != nullptr; }

 private:
  fftwf_plan m_plan;
};

float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// Subtracts the mean and divides by the RMS of what is left; false when that RMS is 0 or not
// finite.
bool normalizeInPlace(std::vector<float>& values) {
  // Summed in double because a long envelope would lose small terms in a float sum. An empty
  // vector gives NaN here, which the RMS test below turns into false.
  double sum = 0;
  for (float value : values) sum += value;
  float mean = static_cast<float>(sum / static_cast<double>(values.size()));
  double squares = 0;
  for (float& value : values) {
    value -= mean;
    squares += static_cast<double>(value) * value;
  }
  float rms = static_cast<float>(std::sqrt(squares / static_cast<double>(values.size())));
  // The negated comparison also catches NaN. On false the mean has already been subtracted, so
  // callers must discard the values.
  if (!(rms > 0.0f) || !std::isfinite(rms)) return false;
  for (float& value : values) value /= rms;
  return true;
}

// Envelope value k is the mean of |x| over samples k·L … k·L + L − 1. The sum of squares is
// taken in float per chunk of 65536 values and added up in double; a non-finite sample counts
// as 0. Returns the sum of squares of the samples used. `window(first, values)` gives the
// samples of envelope values first … first + values − 1.
template <typename Window>
double decimatedEnvelope(std::size_t taps, std::vector<float>& envelope, Window window) {
  const float weight = 1.0f / static_cast<float>(taps);
  const std::size_t count = envelope.size();
  double squares = 0;
  for (std::size_t first = 0; first < count; first += kChunk) {
    const std::size_t values = std::min(kChunk, count - first);
    // Called once per chunk, in rising order. The pointer need only last until the next call,
    // which lets a window reuse one buffer. At 48 samples per value a full chunk spans 3,145,728
    // samples.
    const float* samples = window(first, values);
    float chunkSquares = 0;
    for (std::size_t k = first; k < first + values; ++k) {
      const float* taken = samples + (k - first) * taps;
      float value = 0;
      for (std::size_t p = 0; p < taps; ++p) {
        float magnitude = finiteOrZero(std::fabs(taken[p]));
        value += magnitude * weight;
        chunkSquares += magnitude * magnitude;
      }
      envelope[k] = value;
    }
    squares += chunkSquares;
  }
  return squares;
}

// Envelope value k is the mean of |x| over the fractional window [k·c, (k + 1)·c), read off
// prefix sums. Returns the sum of squares of every sample.
double prefixSumEnvelope(std::span<const float> samples, double perValue,
                         std::vector<float>& envelope) {
  const std::size_t n = samples.size();
  std::vector<double> prefix(n + 1);
  double squares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double value = finiteOrZero(samples[i]);
    prefix[i + 1] = prefix[i] + std::fabs(value);
    squares += value * value;
  }
  // Interpolates between neighbouring prefix sums. At 44.1 samples per value, the first window
  // ends at 44.1 and takes samples 0 to 43 whole plus a tenth of sample 44.
  auto at = [&](double position) {
    auto whole = static_cast<std::size_t>(position);
    // Rounding can put the last window's edge at or past the end, where prefix[whole + 1] would
    // lie outside the vector.
    if (whole >= n) return prefix[n];
    return prefix[whole] + (prefix[whole + 1] - prefix[whole]) * (position - double(whole));
  };
  for (std::size_t k = 0; k < envelope.size(); ++k) {
    double from = at(double(k) * perValue);
    double to = at(double(k + 1) * perValue);
    envelope[k] = static_cast<float>((to - from) / perValue);
  }
  return squares;
}

}  // namespace

std::optional<std::vector<float>> coarseEnvelope(std::span<const float> samples,
                                                 double sampleRate) {
  const double perValue = sampleRate / kEnvelopeRate;
  const double length = std::trunc(static_cast<double>(samples.size()) / perValue);
  // At 48000 Hz, 4800 samples give exactly 100 values and pass, while 4799 give 99 and fail.
  // Written negated so that a NaN length fails too.
  if (!(length >= double(kShortestEnvelope))) return std::nullopt;
  std::vector<float> envelope(static_cast<std::size_t>(length));

  double squares;
  double used;
  const double taps = std::round(perValue);
  if (std::fabs(perValue - taps) <= kIntegralTolerance) {
    auto whole = static_cast<std::size_t>(taps);
    // Rounding can ask for one value more than whole windows hold on very long audio.
    envelope.resize(std::min(envelope.size(), samples.size() / whole));
    squares = decimatedEnvelope(whole, envelope, [&](std::size_t first, std::size_t) {
      return samples.data() + first * whole;
    });
    // Samples after the last whole window are in neither the squares nor this count, so the RMS
    // stays a true mean.
    used = double(envelope.size() * whole);
  } else {
    squares = prefixSumEnvelope(samples, perValue, envelope);
    used = double(samples.size());
  }
  double rms = std::sqrt(squares / std::max(used, 1.0));
  // Loudness must be judged on the raw samples, since normalising would lift near-silence to RMS 1
  // like any other envelope.
  if (!std::isfinite(rms) || rms < kSilenceFloor) return std::nullopt;
  if (!normalizeInPlace(envelope)) return std::nullopt;
  return envelope;
}

std::optional<std::vector<float>> coarseEnvelope(const AudioSignal& signal, double sampleRate) {
  const double perValue = sampleRate / kEnvelopeRate;
  const double taps = std::round(perValue);
  // Fractional windows need prefix sums over the whole signal, so that case goes to the span form.
  // Requiring at least one sample per value also keeps the division by `whole` below from dividing
  // by zero.
  if (!(std::fabs(perValue - taps) <= kIntegralTolerance) || !(taps >= 1)) {
    return coarseEnvelope(signal.floats(), sampleRate);
  }
  // Whole windows: the samples are taken a chunk of values at a time, never all at once.
  const double length = std::trunc(static_cast<double>(signal.size()) / perValue);
  if (!(length >= double(kShortestEnvelope))) return std::nullopt;
  const auto whole = static_cast<std::size_t>(taps);
  std::vector<float> envelope(std::min(static_cast<std::size_t>(length), signal.size() / whole));
  std::vector<float> scratch;
  const double squares =
      decimatedEnvelope(whole, envelope, [&](std::size_t first, std::size_t values) {
        // Sized to the chunk, as the last one is usually shorter. Resizing may move the buffer, so
        // the pointer is taken afterwards.
        scratch.resize(values * whole);
        signal.copy(first * whole, scratch);
        return scratch.data();
      });
  const double used = double(envelope.size() * whole);
  double rms = std::sqrt(squares / std::max(used, 1.0));
  if (!std::isfinite(rms) || rms < kSilenceFloor) return std::nullopt;
  if (!normalizeInPlace(envelope)) return std::nullopt;
  return envelope;
}

std::optional<std::vector<float>> normalized(std::span<const float> envelope) {
  if (envelope.size() < kShortestEnvelope) return std::nullopt;
  // Stricter than coarseEnvelope: one non-finite value rejects the envelope instead of counting as
  // 0.
  if (!std::all_of(envelope.begin(), envelope.end(), [](float v) { return std::isfinite(v); })) {
    return std::nullopt;
  }
  std::vector<float> result(envelope.begin(), envelope.end());
  if (!normalizeInPlace(result)) return std::nullopt;
  return result;
}

std::optional<std::vector<float>> crossCorrelate(std::span<const float> reference,
                                                 std::span<const float> clip) {
  const std::size_t n = reference.size();
  const std::size_t m = clip.size();
  if (n == 0 || m == 0 || n + m > kLargestTransform) return std::nullopt;
  // A power of two with room for all n + m − 1 lags, so that the circular correlation never folds
  // one lag onto another. Lengths 5 and 3 give size 8.
  std::size_t size = 2;
  while (size < n + m) size *= 2;
  // The spectrum of real input is symmetric, so FFTW stores only this half.
  const std::size_t bins = size / 2 + 1;

  FftwBuffer<float> real = allocate<float>(size);
  FftwBuffer<fftwf_complex> referenceSpectrum = allocate<fftwf_complex>(bins);
  FftwBuffer<fftwf_complex> clipSpectrum = allocate<fftwf_complex>(bins);
  if (!real || !referenceSpectrum || !clipSpectrum) return std::nullopt;

  std::unique_ptr<Plan> forward;
  std::unique_ptr<Plan> inverse;
  {
    // Released before the null check below, because an early return there destroys the plans and
    // their destructor takes the same lock.
    std::lock_guard lock(plannerMutex());
    forward = std::make_unique<Plan>(fftwf_plan_dft_r2c_1d(static_cast<int>(size), real.get(),
                                                           referenceSpectrum.get(), FFTW_ESTIMATE));
    inverse = std::make_unique<Plan>(fftwf_plan_dft_c2r_1d(
        static_cast<int>(size), referenceSpectrum.get(), real.get(), FFTW_ESTIMATE));
  }
  if (!*forward || !*inverse) return std::nullopt;

  auto transform = [&](std::span<const float> signal, fftwf_complex* spectrum) {
    std::copy(signal.begin(), signal.end(), real.get());
    // Clears the padding and also whatever the previous signal left, since both transforms share
    // this buffer.
    std::fill(real.get() + signal.size(), real.get() + size, 0.0f);
    fftwf_execute_dft_r2c(forward->get(), real.get(), spectrum);
  };
  transform(reference, referenceSpectrum.get());
  transform(clip, clipSpectrum.get());

  // R · conj(C) per bin; the inverse of that is the circular correlation.
  for (std::size_t bin = 0; bin < bins; ++bin) {
    float a = referenceSpectrum[bin][0], b = referenceSpectrum[bin][1];
    float c = clipSpectrum[bin][0], d = clipSpectrum[bin][1];
    referenceSpectrum[bin][0] = a * c + b * d;
    referenceSpectrum[bin][1] = b * c - a * d;
  }
  // This transform may overwrite its input, so the reference spectrum is spent afterwards.
  fftwf_execute_dft_c2r(inverse->get(), referenceSpectrum.get(), real.get());

  // FFTW's round trip multiplies by the size. Taking that factor out makes scores of references
  // of different lengths, and so of different transform sizes, comparable.
  const float scale = 1.0f / static_cast<float>(size);
  std::vector<float> result;
  result.reserve(n + m - 1);
  // Negative lags wrap to the end of the buffer. With n = 5, m = 3 and size 8, lags −2 and −1 come
  // from places 6 and 7, lags 0 to 4 from places 0 to 4, and place 5 is padding.
  for (std::size_t j = size - (m - 1); j < size; ++j) result.push_back(real[j] * scale);
  for (std::size_t j = 0; j < n; ++j) result.push_back(real[j] * scale);
  return result;
}

std::optional<Score> score(std::span<const float> clip, std::span<const float> reference) {
  std::optional<std::vector<float>> correlation = crossCorrelate(reference, clip);
  if (!correlation) return std::nullopt;
  const auto m = static_cast<std::int64_t>(clip.size());
  const auto n = static_cast<std::int64_t>(reference.size());
  const std::int64_t leastOverlap = std::min({std::int64_t(kOverlapCap), n, m});

  std::vector<float>& scores = *correlation;
  for (std::size_t t = 0; t < scores.size(); ++t) {
    std::int64_t lag = std::int64_t(t) - (m - 1);
    // Counts the clip values lying over the reference. With n = 5 and m = 3, lag −2 gives 3 − 2 =
    // 1, lag 0 gives 3 and lag 4 gives 1 − 0 = 1.
    std::int64_t overlap = std::min(m, n - lag) - std::max<std::int64_t>(0, -lag);
    // A chance sum grows with about the square root of its overlap, a true match with the overlap
    // itself, so a perfect match over 400 values scores about 400 / 20 = 20. Short overlaps are
    // zeroed because a few values agree too easily.
    scores[t] = overlap >= leastOverlap ? scores[t] / std::sqrt(static_cast<float>(overlap)) : 0.0f;
  }

  std::size_t peakIndex = 0;
  for (std::size_t t = 1; t < scores.size(); ++t) {
    // Strictly greater, so the earliest lag wins a tie.
    if (scores[t] > scores[peakIndex]) peakIndex = t;
  }
  const float peak = scores[peakIndex];
  if (!std::isfinite(peak) || !(peak > 0.0f)) return std::nullopt;

  const std::size_t last = scores.size() - 1;
  // Walks out from the peak while scores stay above half of it. This unbroken stretch is the main
  // lobe, where ripples are judged more leniently.
  std::size_t left = peakIndex;
  while (left > 0 && scores[left - 1] > kHalfPeak * peak) --left;
  std::size_t right = peakIndex;
  while (right < last && scores[right + 1] > kHalfPeak * peak) ++right;

  float rival = 0;
  for (std::size_t t = 0; t < scores.size(); ++t) {
    std::size_t distance = t > peakIndex ? t - peakIndex : peakIndex - t;
    if (distance <= kRivalDistance) continue;
    // Strict on the left only, so a flat top counts once, at its first lag.
    bool localMaximum =
        (t == 0 || scores[t] > scores[t - 1]) && (t == last || scores[t] >= scores[t + 1]);
    if (!localMaximum) continue;
    // With a peak of 10, a bump of 7 inside the lobe is ignored, but outside it is a rival and
    // lowers confidence to 0.3.
    if (t >= left && t <= right && scores[t] < kLobeFloor * peak) continue;
    rival = std::max(rival, scores[t]);
  }

  double confidence = (double(peak) - double(rival)) / double(peak);
  confidence = std::isnan(confidence) ? 0.0 : std::clamp(confidence, 0.0, 1.0);
  return Score{peakIndex, peak, confidence};
}

std::optional<EnvelopeMatch> matchEnvelopes(std::span<const float> clip,
                                            const std::vector<std::vector<float>>& references,
                                            const std::optional<std::vector<double>>& starts) {
  // The views only point into `references`. Passing them as a span picks the other overload, which
  // does the work.
  const std::vector<std::span<const float>> views(references.begin(), references.end());
  return matchEnvelopes(clip, std::span<const std::span<const float>>(views), starts);
}

std::optional<EnvelopeMatch> matchEnvelopes(std::span<const float> clip,
                                            std::span<const std::span<const float>> references,
                                            const std::optional<std::vector<double>>& starts) {
  std::optional<std::vector<float>> normalClip = normalized(clip);
  if (!normalClip) return std::nullopt;
  const double clipOffset = double(normalClip->size()) - 1;

  struct Entry {
    // The place in the caller's list, which differs from the place in `entries` once a reference
    // has been skipped.
    std::size_t position;
    double offset;
    float value;
    double confidence;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < references.size(); ++i) {
    std::optional<std::vector<float>> normalReference = normalized(references[i]);
    if (!normalReference) continue;
    std::optional<Score> result = score(*normalClip, *normalReference);
    if (!result) continue;
    // Index clip length − 1 is lag 0. For a clip of 2000 values, index 3499 gives (3499 − 1999) /
    // 1000 = 1.5 s and index 1499 gives −0.5 s.
    entries.push_back({i, (double(result->index) - clipOffset) / kEnvelopeRate, result->value,
                       result->confidence});
  }
  if (entries.empty()) return std::nullopt;

  const Entry* best = &entries.front();
  for (const Entry& entry : entries) {
    if (entry.value > best->value) best = &entry;
  }

  float rival = 0;
  for (const Entry& entry : entries) {
    if (entry.position == best->position) continue;
    // References without a start time cannot be shown to agree, so they count as rivals.
    if (starts && entry.position < starts->size() && best->position < starts->size()) {
      double entryStart = (*starts)[entry.position] + entry.offset;
      double bestStart = (*starts)[best->position] + best->offset;
      // Starts of 10 s and 12 s with offsets of 5 s and 3.01 s put the clip at 15 s and 15.01 s,
      // the same moment, so neither casts doubt on the other.
      if (std::fabs(entryStart - bestStart) <= kAgreementSeconds) continue;
    }
    rival = std::max(rival, entry.value);
  }

  // The best value is positive because score returns nothing otherwise. Without rivals the margin
  // is 1 and the reference's own confidence decides; 20 against 15 gives 0.25, which caps an own
  // confidence of 0.6.
  float margin = std::max((best->value - rival) / best->value, 0.0f);
  if (std::isnan(margin)) margin = 0;
  double confidence = std::min(double(margin), best->confidence);
  return EnvelopeMatch{best->position, WaveformMatch{best->offset, confidence}};
}

}  // namespace ardentwick::WaveformMatcher
