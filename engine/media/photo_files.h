#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/media/source_file.h"

namespace ardentwick::PhotoFiles {

// The lower-case photo and raw-still extensions.
const std::set<std::string, std::less<>>& extensions();

// Whether the file at this path (relative to the source root) is a photo: a still extension
// outside any video card structure. Stills inside "PRIVATE", "CONTENTS", "AVCHD", "XDROOT"
// or "M4ROOT" at the top, or below any "M4ROOT" or "*.RDC" folder, are thumbnails.
bool isPhoto(std::string_view relativePath);

struct Split {
  std::vector<SourceFile> photos;  // photos and the sidecars that travel with them
  std::vector<SourceFile> other;

  friend bool operator==(const Split&, const Split&) = default;
};

// Every file lands in exactly one list; both keep the input order. A sidecar follows a photo
// in the same folder when it shares the photo's base name or is named after the photo's whole
// file name, compared without letter case or composition differences.
Split split(const std::vector<SourceFile>& files);

}  // namespace ardentwick::PhotoFiles
