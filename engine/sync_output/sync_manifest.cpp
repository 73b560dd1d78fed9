/*
 * Turns a day's sync manifest into JSON text and back. Encoding copies every field of the struct
 * under a key of the same name, and decoding reads those keys back through the SyncRecords
 * helpers, so a renamed key or changed shape has to be made on both sides.
 */
#include "engine/sync_output/sync_manifest.h"

#include <nlohmann/json.hpp>

#include "engine/project/json_writer.h"

namespace ardentwick {

using nlohmann::json;

std::string SyncManifest::encoded() const {
  // Starting from an explicit object makes an empty map write as {}; a default json value would
  // write null, which is not an object.
  json trackObjects = json::object();
  for (const auto& [key, names] : tracks) {
    trackObjects[key] = {
        {"video", names.video}, {"audio", names.audio}, {"mutedAudio", names.mutedAudio}};
  }
  json value = {
      {"syncID", syncID},       {"day", day},
      {"rate", rate},           {"createdAt", dates::formatIso8601(createdAt, false)},
      {"sequences", sequences}, {"interchange", interchange},
      {"tracks", trackObjects}, {"bins", bins},
  };
  return JsonWriter::write(value);
}

SyncManifest SyncManifest::decoded(std::string_view text) {
  const json value = SyncRecords::parse(text, "manifest");
  SyncManifest manifest;
  manifest.syncID = SyncRecords::string(value, "syncID");
  manifest.day = SyncRecords::string(value, "day");
  manifest.rate = SyncRecords::string(value, "rate");
  manifest.createdAt = SyncRecords::date(value, "createdAt");
  manifest.sequences = SyncRecords::strings(value, "sequences");
  manifest.interchange = SyncRecords::strings(value, "interchange");
  for (const auto& [key, names] : SyncRecords::object(value, "tracks").items()) {
    SyncRecords::requireObject(names, "tracks." + key);
    manifest.tracks[key] =
        TrackNames{SyncRecords::strings(names, "video"), SyncRecords::strings(names, "audio"),
                   SyncRecords::strings(names, "mutedAudio")};
  }
  for (const auto& [key, bin] : SyncRecords::object(value, "bins").items()) {
    // Checked before the conversion so that a wrong type surfaces as SyncRecordError instead of
    // the JSON library's own exception.
    if (!bin.is_string()) throw SyncRecordError("The sync manifest's bin " + key + " isn't text.");
    manifest.bins[key] = bin.get<std::string>();
  }
  return manifest;
}

}  // namespace ardentwick
