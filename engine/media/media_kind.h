#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ardentwick {

// What a card half holds; decides its captured-media folder. Stored by its raw text.
enum class MediaKind { video, audio, photo };

namespace MediaKinds {

inline constexpr std::array<MediaKind, 3> kAllCases = {MediaKind::video, MediaKind::audio,
                                                       MediaKind::photo};

inline constexpr const char* toRaw(MediaKind kind) {
  switch (kind) {
    case MediaKind::video:
      return "video";
    case MediaKind::audio:
      return "audio";
    case MediaKind::photo:
      return "photo";
  }
  return "video";
}

// Exactly the three raw texts, case-sensitive; anything else is nothing.
inline constexpr std::optional<MediaKind> fromRaw(std::string_view raw) {
  for (MediaKind kind : kAllCases) {
    if (raw == toRaw(kind)) return kind;
  }
  return std::nullopt;
}

}  // namespace MediaKinds
}  // namespace ardentwick
