#pragma once

#include <cstdint>
#include <filesystem>

// Files that claim far more than they hold, written at test time: each reader must turn them
// away, or read them, within its bound. Small ones are written whole; in large ones the bulk is
// a hole (sparse), which reads as zeros.
namespace ardentwick::testing::HostileFiles {

// A QuickTime movie of a few kilobytes whose `tracks` video tracks each claim `samples` samples
// of one byte in one chunk, one entry per sample table, followed by media data of `mediaBytes`
// bytes.
void claimingMovie(const std::filesystem::path& file, int tracks, std::uint32_t samples,
                   std::uint64_t mediaBytes = 64);

// A movie whose movie box holds `payloadBytes` bytes: a movie header, then a 'free' box filling
// the rest.
void largeMovieBox(const std::filesystem::path& file, std::uint64_t payloadBytes);

// A Broadcast WAV file of about `bytes` bytes: a format chunk, then empty chunks filling the
// file, then a bext chunk (originator "ZOOM F8n", one hour past midnight at 48 kHz) and a data
// chunk of one sample frame.
void wavOfEmptyChunks(const std::filesystem::path& file, std::uint64_t bytes);

// FLAC in WAV: 8 channels of silence at 1 kHz, `seconds` long, in frames of 65,535 samples
// (about 20 KB for 10 hours). With `statesLength`, a 'fact' chunk gives the length; without it
// only a bit rate that makes the length a guess.
void flacSilence(const std::filesystem::path& file, double seconds, bool statesLength);

// A PCM WAV of 8 channels of 8-bit samples at 1 kHz holding `dataBytes` bytes of sound.
void eightBitSound(const std::filesystem::path& file, std::uint64_t dataBytes);

// A PCM WAV of `dataBytes` zero bytes (silence from 16 bits up; at most 4 GiB less its header),
// its length stated by its data chunk: a recording as long as its bytes make it.
void pcmSound(const std::filesystem::path& file, std::uint16_t channels, std::uint32_t rate,
              std::uint16_t bits, std::uint64_t dataBytes);

}  // namespace ardentwick::testing::HostileFiles
