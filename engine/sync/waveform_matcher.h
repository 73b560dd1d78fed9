#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "engine/timecode/audio_signal.h"

namespace ardentwick {

// Where a clip's sound lies in a reference: seconds from the start of the reference envelope to
// the start of the clip envelope (negative when the clip starts earlier), and how clearly that
// position stands out, from 0 to 1.
struct WaveformMatch {
  double offsetSeconds = 0;
  double confidence = 0;

  friend bool operator==(const WaveformMatch&, const WaveformMatch&) = default;
};

// Matches loudness envelopes (one value per millisecond) by cross-correlation through the FFT.
// Pure functions: any number of threads may call them at once.
namespace WaveformMatcher {

inline constexpr double kEnvelopeRate = 1000;
inline constexpr std::size_t kShortestEnvelope = 100;
inline constexpr std::size_t kChunk = 65536;
inline constexpr double kSilenceFloor = 1e-4;
inline constexpr std::size_t kOverlapCap = 1000;
inline constexpr double kAgreementSeconds = 0.05;

// The chosen reference (its position in the list given) and the clip's place in it.
struct EnvelopeMatch {
  std::size_t index = 0;
  WaveformMatch match;

  friend bool operator==(const EnvelopeMatch&, const EnvelopeMatch&) = default;
};

// One reference's best lag: an index into its correlation, the score there and how far that
// score stands above every rival within the same reference.
struct Score {
  std::size_t index = 0;
  float value = 0;
  double confidence = 0;

  friend bool operator==(const Score&, const Score&) = default;
};

// The normalised envelope (zero mean, root-mean-square 1) of one channel at `sampleRate`
// (finite, from 1000 up to 10,000,000), or nothing when the audio is under 100 ms long, too
// quiet (RMS below 1e-4) or gives a flat envelope. Non-finite samples count as 0.
std::optional<std::vector<float>> coarseEnvelope(std::span<const float> samples, double sampleRate);
// The same of a signal held in 16 bits: what the span form gives for its samples as floats.
std::optional<std::vector<float>> coarseEnvelope(const AudioSignal& signal, double sampleRate);

// Finds the reference the clip matches best and the clip's offset in it. With `starts` (one
// time per reference on a common clock), references that place the clip within 0.05 s of the
// best one do not count against its confidence. Nothing when no reference scores.
std::optional<EnvelopeMatch> matchEnvelopes(std::span<const float> clip,
                                            const std::vector<std::vector<float>>& references,
                                            const std::optional<std::vector<double>>& starts = {});
// The same over references that lie elsewhere (whole envelopes or stretches of them), so that
// none is copied.
std::optional<EnvelopeMatch> matchEnvelopes(std::span<const float> clip,
                                            std::span<const std::span<const float>> references,
                                            const std::optional<std::vector<double>>& starts = {});

// The envelope with zero mean and RMS 1, or nothing when it is shorter than 100 values, holds a
// non-finite value or is flat.
std::optional<std::vector<float>> normalized(std::span<const float> envelope);

// Σ reference[i + lag] · clip[i] for every lag from −(clip length − 1) to reference length − 1,
// in that order. Nothing when either is empty.
std::optional<std::vector<float>> crossCorrelate(std::span<const float> reference,
                                                 std::span<const float> clip);

// The best lag of a normalised clip over a normalised reference; nothing without a positive
// finite peak.
std::optional<Score> score(std::span<const float> clip, std::span<const float> reference);

}  // namespace WaveformMatcher
}  // namespace ardentwick
