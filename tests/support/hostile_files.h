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

// ---- Inputs that drove readers far past their bounds though every pre-check passed them ----
// Each is written at test time; other readers replay the same files.

// A QuickTime movie of `tracks` empty tracks (a track header each, nothing else) followed by
// `fragments` empty 'moof' boxes, with or without its leading 'ftyp' box. 1,000 tracks and
// 10,000 fragments make 180 KB; 100,000 fragments 900 KB.
void emptyFragmentsMovie(const std::filesystem::path& file, int tracks = 1000,
                         int fragments = 10'000, bool withFileType = true);

// The same 1,000 empty tracks followed by one 'sidx' box of `references` references of one
// byte each (65,535: 887 KB).
void segmentIndexMovie(const std::filesystem::path& file, int tracks = 1000,
                       std::uint16_t references = 65'535);

// An MXF file: a header partition, a primer pack and `sets` small source clip metadata sets (a
// unique instance ID each, 37 bytes), then a footer partition. 100,000 sets make 3.7 MB.
void manyMetadataSetsMxf(const std::filesystem::path& file, int sets = 100'000);

// A fragmented MP4 of one H.264 video track: a movie box without samples, then one fragment
// whose single run holds `samples` samples of one byte each (defaults from the fragment
// header), then media data of that many bytes, a hole. 2.9 M samples make 2.9 MB.
void longRunFragmentedMovie(const std::filesystem::path& file, std::uint32_t samples = 2'900'000);

// A Core Audio file (named as the caller likes, e.g. .WAV) of AAC whose packet table lists
// `packets` packets, each size a zero byte: the table is a hole. 11 M packets make 11 MB.
void zeroPacketTableCaf(const std::filesystem::path& file, std::uint64_t packets = 11'000'000);

// A gzipped editor project whose one sequence lists `references` track groups, each referring
// to an object ID of `referenceBytes` bytes ('x' repeated): 62 of 4 MB make 244 KB of gzip.
void longReferencesTemplate(const std::filesystem::path& file, int references = 62,
                            std::uint64_t referenceBytes = std::uint64_t{4} << 20);

// A ZIP archive of one deflated file of `bytes` zero bytes in a template's folder ("bomb.zip":
// 2.1 GB in about 2 MB).
void inflatingZip(const std::filesystem::path& file,
                  std::uint64_t bytes = std::uint64_t{2100} * 1000 * 1000);

// A ZIP archive of `entries` empty stored files in one folder ("many.zip").
void manyEntriesZip(const std::filesystem::path& file, int entries = 200'000);

}  // namespace ardentwick::testing::HostileFiles
