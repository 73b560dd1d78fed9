#include "engine/proxies/proxy_pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/sources/source_scanner.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// Links are followed, as a drive's mount point may be reached through one.
bool isFolder(const fs::path& path) { return files::isFolderFollowing(path); }

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Forwards a clip's progress only when it has risen by at least 0.01 since the last forwarded
// fraction, as a copy of the tally the clip began with.
class ProgressGate {
 public:
  ProgressGate(ProxyTally atStart, const ProxyPipeline::Update& update)
      : m_atStart(std::move(atStart)), m_update(update) {}

  void report(double fraction) {
    {
      std::lock_guard lock(m_mutex);
      if (!(fraction - m_last >= 0.01)) return;
      m_last = fraction;
    }
    ProxyTally tally = m_atStart;
    tally.clipProgress(fraction);
    m_update(tally);
  }

 private:
  const ProxyTally m_atStart;
  const ProxyPipeline::Update& m_update;
  std::mutex m_mutex;
  double m_last = -1.0;  // guarded by m_mutex
};

}  // namespace

ProxyPipeline::ProxyPipeline(ProxyScale scale, ProxyCodec codec, CopyEngine engine)
    : ProxyPipeline(scale, codec, std::move(engine),
                    [scale, codec](const fs::path& source, const fs::path& destination,
                                   const ProxyMaker::Progress& progress, std::stop_token stop) {
                      ProxyMaker(scale, codec).make(source, destination, progress, stop);
                    }) {}

ProxyPipeline::ProxyPipeline(ProxyScale scale, ProxyCodec codec, CopyEngine engine,
                             Transcoder transcoder)
    : m_scale(scale),
      m_codec(codec),
      m_engine(std::move(engine)),
      m_transcoder(std::move(transcoder)),
      m_rootAvailable(isFolder) {}

ProxyTally ProxyPipeline::run(const ProxyJob& job, const ProxyStop* stop, const Update& update,
                              std::stop_token cancel) const {
  ProxyTally tally;
  if (!m_rootAvailable(job.mainRoot()) || !isFolder(job.cardRoot())) {
    tally.fail(kDriveDisconnected);
    update(tally);
    return tally;
  }

  std::vector<ProxyClip> clips;
  try {
    clips = ProxyPlanner::clips(job);
  } catch (const std::exception&) {
    tally.fail(m_rootAvailable(job.mainRoot()) ? kCouldntReadCard : kDriveDisconnected);
    update(tally);
    return tally;
  }

  tally = ProxyTally(static_cast<std::int64_t>(clips.size()));
  update(tally);
  for (const ProxyClip& clip : clips) {
    if (cancel.stop_requested()) throw Cancelled();
    if (stop != nullptr && stop->isRequested()) {
      tally.stop();
      update(tally);
      return tally;
    }
    // A proxy already there counts as made; it is neither opened nor compared with its clip.
    if (files::existsFollowing(clip.proxy)) {
      tally.clipFinished(ProxyTally::ClipOutcome::made());
      update(tally);
      continue;
    }

    // The drive may have gone since the last clip, leaving its mount folder behind.
    if (!m_rootAvailable(job.mainRoot())) {
      tally.fail(kDriveDisconnected);
      update(tally);
      return tally;
    }

    std::optional<std::string> failure;
    ProgressGate gate(tally, update);
    try {
      // Made here, never above the project root, so the transcoder finds its folder.
      files::makeFoldersBelow(job.mainRoot(), clip.proxy.parent_path());
      m_transcoder(
          clip.source, clip.proxy, [&gate](double fraction) { gate.report(fraction); }, cancel);
      tally.clipFinished(ProxyTally::ClipOutcome::made());
    } catch (const Cancelled&) {
      throw;
    } catch (const ProxyError& error) {
      if (error.kind() == ProxyError::Kind::unsupported) {
        tally.clipFinished(ProxyTally::ClipOutcome::unsupported());
      } else {
        failure = error.text();
      }
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (failure) {
      if (cancel.stop_requested()) throw Cancelled();
      // A clip that failed because its drive went away is no clip failure: the card failed.
      if (!m_rootAvailable(job.mainRoot())) {
        tally.fail(kDriveDisconnected);
        update(tally);
        return tally;
      }
      tally.clipFinished(
          ProxyTally::ClipOutcome::failed(relativePath(clip.source, job.cardRoot()), *failure));
    }
    update(tally);
  }

  if (!job.mirrors().empty() && tally.made >= 1) {
    tally.beginMirror();
    update(tally);
    std::optional<std::string> error = mirror(job, cancel);
    tally.endMirror(std::move(error));
    update(tally);
  }
  return tally;
}

std::optional<std::string> ProxyPipeline::mirror(const ProxyJob& job,
                                                 std::stop_token cancel) const {
  // Once a mirror failed, later ones that copy well do not clear it.
  std::optional<std::string> error;
  for (const ProxyJob::Mirror& mirror : job.mirrors()) {
    if (cancel.stop_requested()) throw Cancelled();
    if (!m_rootAvailable(mirror.projectRoot)) {
      error = kMirrorFailed;
      continue;
    }
    // Listed again for every mirror: a clip's part file may have gone meanwhile.
    std::vector<SourceFile> files;
    try {
      files = SourceScanner::scan(job.proxyCardRoot());
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception&) {
      error = kMirrorFailed;
      continue;
    }
    // A proxy still being written is no proxy.
    std::erase_if(files, [](const SourceFile& file) {
      return endsWith(file.relativePath, ProxyMaker::kPartExtension);
    });

    // Resumed into a folder of its own: proxies a mirror already holds with the same content
    // are only checked, not written again.
    CopyJob copy(job.proxyCardRoot(), std::move(files), {mirror.proxyCardRoot}, {}, true);
    copy.ownFolders = {paths::standardize(mirror.proxyCardRoot).string()};
    try {
      CardCopyResult result = m_engine.run(
          copy, cancel, [](const CopyProgress&) {}, [](const fs::path&) {});
      if (!result.failedFiles().empty()) error = kMirrorFailed;
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception&) {
      error = kMirrorFailed;
    }
  }
  return error;
}

std::string ProxyPipeline::relativePath(const fs::path& file, const fs::path& root) {
  std::string joined;
  for (const std::string& component : ProxyMaker::relativeComponents(file, root)) {
    if (!joined.empty()) joined += "/";
    joined += component;
  }
  return joined;
}

}  // namespace ardentwick
