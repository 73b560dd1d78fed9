#pragma once

namespace ardentwick {

// The width and height of a sequence's frames, in pixels.
struct FrameSize {
  double width = 0;
  double height = 0;

  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

}  // namespace ardentwick
