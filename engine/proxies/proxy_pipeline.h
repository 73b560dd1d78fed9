#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/copy/copy_engine.h"
#include "engine/proxies/proxy_maker.h"
#include "engine/proxies/proxy_order.h"
#include "engine/proxies/proxy_planner.h"
#include "engine/proxies/proxy_settings.h"
#include "engine/proxies/proxy_tally.h"

namespace ardentwick {

// Makes the proxies of one card on the main drive, clip after clip, then copies the card's
// proxy folder to every mirror with the copy engine, which verifies each copy. Every step is
// reported as a tally; every outcome but a cancellation ends in the returned tally.
class ProxyPipeline {
 public:
  // Makes one clip's proxy: ProxyMaker::make, or a script in tests.
  using Transcoder = std::function<void(
      const std::filesystem::path& source, const std::filesystem::path& destination,
      const ProxyMaker::Progress& progress, std::stop_token stop)>;
  // Receives a copy of the tally after every step and while a clip is made; called on the
  // run's thread.
  using Update = std::function<void(const ProxyTally&)>;
  // Whether a project root is its drive now. A mount folder a drive left behind is a folder
  // too: nothing may be made under it.
  using RootCheck = std::function<bool(const std::filesystem::path& projectRoot)>;

  static constexpr const char* kDriveDisconnected = "Drive disconnected";
  static constexpr const char* kCouldntReadCard = "Couldn't read the copied card";
  static constexpr const char* kMirrorFailed = "Proxies didn't copy to the backup";

  // Proxies are made by ProxyMaker with these settings; `engine` copies them to the mirrors.
  ProxyPipeline(ProxyScale scale, ProxyCodec codec, CopyEngine engine);
  // The same with another transcoder.
  ProxyPipeline(ProxyScale scale, ProxyCodec codec, CopyEngine engine, Transcoder transcoder);

  // Proxies are made and mirrored only on roots that pass `check` (before: any folder).
  void checkRootsWith(RootCheck check) { m_rootAvailable = std::move(check); }

  ProxyScale scale() const { return m_scale; }
  ProxyCodec codec() const { return m_codec; }

  // Makes and mirrors the proxies of `job`'s card. `stop` (nothing: never) is read before every
  // clip; a stop ends the run at the next clip boundary, unmirrored. A stop request on
  // `cancel` reaches the transcoder and the copy engine and is thrown as Cancelled, with no
  // update after it. Otherwise the returned tally is the one `update` last received.
  ProxyTally run(const ProxyJob& job, const ProxyStop* stop, const Update& update,
                 std::stop_token cancel = {}) const;

  // The file's path below `root` joined with "/", or its last component when it does not lie
  // below `root` (or is `root`).
  static std::string relativePath(const std::filesystem::path& file,
                                  const std::filesystem::path& root);

 private:
  // Copies the proxy card folder to every mirror; the mirror error, if any.
  std::optional<std::string> mirror(const ProxyJob& job, std::stop_token cancel) const;

  ProxyScale m_scale;
  ProxyCodec m_codec;
  CopyEngine m_engine;
  Transcoder m_transcoder;
  RootCheck m_rootAvailable;
};

}  // namespace ardentwick
