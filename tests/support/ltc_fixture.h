#pragma once

// LTC sound made with libltc's encoder, for the tests that decode it. Only test programs that
// link libltc include this.

#include <gtest/gtest.h>
#include <ltc.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/timecode/timecode.h"

namespace ardentwick::testing {

// The fields of one LTC word as the encoder writes them; out-of-range values are allowed so
// that damaged words can be made.
struct LtcWord {
  int h = 0, m = 0, s = 0, f = 0;
  bool drop = false;
  int frameUnits = -1;  // when set, the frame units field as written, whatever `f` says
};

// The word of a frame count, labelled as the timecode vocabulary labels it.
inline LtcWord ltcWordAt(std::int64_t frameNumber, FrameRate rate, bool drop) {
  std::string label = Timecode(frameNumber, rate, drop).string();
  LtcWord word;
  word.h = std::stoi(label.substr(0, 2));
  word.m = std::stoi(label.substr(3, 2));
  word.s = std::stoi(label.substr(6, 2));
  word.f = std::stoi(label.substr(9, 2));
  word.drop = drop;
  return word;
}

inline std::vector<LtcWord> ltcSequence(const std::string& start, FrameRate rate,
                                        std::size_t count) {
  std::optional<Timecode> first = Timecode::fromString(start, rate);
  EXPECT_TRUE(first) << start;
  std::vector<LtcWord> words;
  for (std::size_t i = 0; i < count; ++i) {
    words.push_back(ltcWordAt(first->frameNumber() + std::int64_t(i), rate, first->dropFrame()));
  }
  return words;
}

// LTC audio of the words back to back, each one frame of `fps` long, from libltc's encoder, as
// floats centred on 0.
inline std::vector<float> encodeLtc(const std::vector<LtcWord>& words, double fps,
                                    int rate = 48000) {
  LTC_TV_STANDARD standard = std::lround(fps) == 25   ? LTC_TV_625_50
                             : std::lround(fps) == 24 ? LTC_TV_FILM_24
                                                      : LTC_TV_525_60;
  LTCEncoder* encoder = ltc_encoder_create(rate, fps, standard, 0);
  std::vector<ltcsnd_sample_t> buffer(ltc_encoder_get_buffersize(encoder));
  std::vector<float> samples;
  for (const LtcWord& word : words) {
    LTCFrame frame;
    ltc_frame_reset(&frame);
    frame.frame_units = unsigned(word.frameUnits >= 0 ? word.frameUnits : word.f % 10);
    frame.frame_tens = unsigned(word.f / 10);
    frame.secs_units = unsigned(word.s % 10);
    frame.secs_tens = unsigned(word.s / 10);
    frame.mins_units = unsigned(word.m % 10);
    frame.mins_tens = unsigned(word.m / 10);
    frame.hours_units = unsigned(word.h % 10);
    frame.hours_tens = unsigned(word.h / 10);
    frame.dfbit = word.drop ? 1 : 0;
    ltc_frame_set_parity(&frame, standard);
    ltc_encoder_set_frame(encoder, &frame);
    ltc_encoder_encode_frame(encoder);
    int count = ltc_encoder_copy_buffer(encoder, buffer.data());
    for (int i = 0; i < count; ++i) samples.push_back((float(buffer[std::size_t(i)]) - 128) / 128);
  }
  ltc_encoder_free(encoder);
  return samples;
}

}  // namespace ardentwick::testing
