#pragma once

// Project records of a big production, made at test time: the text as the record's writer lays
// it out, generated straight into the file (a record of hundreds of megabytes in about a second,
// where building the record and encoding it would take far longer under the sanitizers), and
// the same records in memory.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/project/project_state.h"

namespace ardentwick::testing::big_record {

inline constexpr const char* kCreated = "2024-05-01T07:15:00.000Z";
inline constexpr const char* kCopy = "path:/media/crew/A/Show";

// The `index`th file of a production shot in cards of 500 frame-per-file images.
inline FileRecord file(std::uint64_t index, Date modified) {
  char path[64];
  char day[32];
  char card[16];
  char hash[17];
  std::snprintf(path, sizeof path, "A001_C%03" PRIu64 "/frame_%07" PRIu64 ".dng",
                index / 500 % 1000, index);
  std::snprintf(day, sizeof day, "Day%02" PRIu64 "_2024-05-01", index / 50'000 % 99 + 1);
  std::snprintf(card, sizeof card, "Card%02" PRIu64, index / 500 % 90 + 1);
  std::snprintf(
      hash, sizeof hash, "%016" PRIx64,
      static_cast<std::uint64_t>(static_cast<std::uint64_t>(index * 0x9E3779B97F4A7C15ULL)));
  return FileRecord(path, static_cast<std::int64_t>(12'000'000 + index % 1000), modified, hash, day,
                    "A-Cam", card, true, MediaKind::video, std::vector<std::string>{kCopy});
}

// The record's text of `count` files (file(0 .. count - 1)), written as the record's writer
// writes it: sorted keys, two-space indentation.
inline void write(const std::filesystem::path& path, std::uint64_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk;
  chunk.reserve(1 << 21);
  chunk +=
      "{\n  \"backupScope\" : \"wholeProject\",\n  \"cameraAssignments\" : {\n"
      "    \"ILME-FX6\" : \"A\"\n  },\n  \"createdAt\" : \"";
  chunk += kCreated;
  chunk += "\",\n  \"name\" : \"Show\",\n  \"records\" : [";
  char text[512];
  for (std::uint64_t index = 0; index < count; ++index) {
    const int length = std::snprintf(
        text, sizeof text,
        "%s\n    {\n      \"camera\" : \"A-Cam\",\n      \"card\" : \"Card%02" PRIu64
        "\",\n"
        "      \"copies\" : [\n        \"path:\\/media\\/crew\\/A\\/Show\"\n      ],\n"
        "      \"day\" : \"Day%02" PRIu64
        "_2024-05-01\",\n      \"kind\" : \"video\",\n"
        "      \"modified\" : \"%s\",\n"
        "      \"relativePath\" : \"A001_C%03" PRIu64 "\\/frame_%07" PRIu64
        ".dng\",\n"
        "      \"size\" : %" PRIu64
        ",\n      \"verified\" : true,\n"
        "      \"xxh64\" : \"%016" PRIx64 "\"\n    }",
        index == 0 ? "" : ",", index / 500 % 90 + 1, index / 50'000 % 99 + 1, kCreated,
        index / 500 % 1000, index, std::uint64_t{12'000'000} + index % 1000,
        static_cast<std::uint64_t>(static_cast<std::uint64_t>(index * 0x9E3779B97F4A7C15ULL)));
    chunk.append(text, static_cast<size_t>(length));
    if (chunk.size() > (1 << 20)) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  chunk += "\n  ],\n  \"schemaVersion\" : 1,\n  \"updatedAt\" : \"";
  chunk += kCreated;
  chunk += "\"\n}";
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace ardentwick::testing::big_record
