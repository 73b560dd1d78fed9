#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/date.h"
#include "engine/sync_output/sync_records.h"

namespace ardentwick {

// One saved sync of one day, written as "manifest.json" into the day's sync folder on every
// drive.
struct SyncManifest {
  // The track names of one written sequence, each list in the layout's track order.
  struct TrackNames {
    std::vector<std::string> video;
    std::vector<std::string> audio;       // audio tracks that play
    std::vector<std::string> mutedAudio;  // audio tracks written switched off

    friend bool operator==(const TrackNames&, const TrackNames&) = default;
  };

  std::string syncID;  // an upper-case UUID, also in the sequences' master comment
  std::string day;     // the day folder's name
  std::string rate;    // the frame rate's label, "23.976" …
  Date createdAt;      // stored to the second
  std::vector<std::string> sequences;
  std::vector<std::string> interchange;
  std::map<std::string, TrackNames> tracks;  // "synced", and "multicam" when there is one
  std::map<std::string, std::string> bins;

  // The JSON file: JsonWriter's layout, createdAt as "yyyy-MM-ddTHH:mm:ssZ".
  std::string encoded() const;
  // Every member is required and must have its type; other members are ignored. Throws
  // SyncRecordError.
  static SyncManifest decoded(std::string_view json);

  friend bool operator==(const SyncManifest&, const SyncManifest&) = default;
};

}  // namespace ardentwick
