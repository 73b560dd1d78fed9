/*
 * Works out which proxies a card needs and where each one goes, on the main drive and on the
 * mirrors. A job is built either from a fresh plan by decide() or from a recorded card by job();
 * both take their folders from proxyCardFolder(), so the two routes agree on the layout. clips()
 * then turns the job into source and proxy pairs, which missing() checks on disk. No state is kept
 * between calls, so a proxy's name is recomputed from the listing each time and must depend on
 * nothing else.
 */
#include "engine/proxies/proxy_planner.h"

#include <set>
#include <string>

#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"
#include "engine/project/layout.h"
#include "engine/proxies/proxy_maker.h"

namespace ardentwick::ProxyPlanner {

namespace fs = std::filesystem;

namespace {

// The folder part must arrive already lowercased, since only the name is folded here. A001.MOV and
// a001.mov in one folder share a key; the same name in two folders gives two keys.
std::string keyOf(const std::string& folderKey, const std::string& name) {
  return folderKey + "/" + unicode::lowercased(name);
}

}  // namespace

fs::path proxyCardFolder(const fs::path& root, const std::string& day, const std::string& group,
                         const std::string& card) {
  return Layout::proxiesRoot(root) / day / group / card;
}

ProxyDecision decide(const CardPlan& plan, MediaKind kind, CardType cardType,
                     const std::vector<fs::path>& roots, const fs::path& mainRoot,
                     BackupScope scope) {
  // Tested before the card type, so a half that isn't video is skipped even when its family gets
  // no proxies here.
  if (kind != MediaKind::video) return ProxyDecision::skip();
  if (!CardTypes::supportsProxies(cardType)) return ProxyDecision::makeInResolve();

  const std::string mainPath = paths::standardize(mainRoot).string();
  size_t position = 0;
  // The index found here also picks the destination: with roots {A, B} and main root B it is 1, so
  // the clips are read from plan.destinations[1]. A destination list too short for that index
  // counts as no main copy.
  while (position < roots.size() && paths::standardize(roots[position]).string() != mainPath) {
    ++position;
  }
  if (position == roots.size() || position >= plan.destinations.size()) {
    return ProxyDecision::noMainCopy();
  }

  const std::string day = plan.day.name();
  std::vector<ProxyJob::Mirror> mirrors;
  switch (scope) {
    case BackupScope::capturedOnly:
      break;
    case BackupScope::wholeProject:
      for (const fs::path& root : roots) {
        if (paths::standardize(root).string() == mainPath) continue;
        mirrors.emplace_back(root,
                             proxyCardFolder(root, day, plan.groupFolderName, plan.cardFolderName));
      }
      break;
  }

  const fs::path& root = roots[position];
  return ProxyDecision::make(
      ProxyJob(plan.destinations[position],
               proxyCardFolder(root, day, plan.groupFolderName, plan.cardFolderName), root,
               std::move(mirrors), cardType));
}

std::optional<fs::path> proxyFolder(const OffloadedCard& card, const fs::path& root) {
  if (!card.hasSafeLocation()) return std::nullopt;
  return proxyCardFolder(root, card.day, card.camera, card.card);
}

std::optional<ProxyJob> job(const OffloadedCard& card, CardType cardType,
                            const std::vector<fs::path>& roots, const fs::path& mainRoot,
                            BackupScope scope) {
  std::optional<fs::path> cardRoot = card.folder(mainRoot);
  std::optional<fs::path> proxyCardRoot = proxyFolder(card, mainRoot);
  if (!cardRoot || !proxyCardRoot) return std::nullopt;

  std::vector<ProxyJob::Mirror> mirrors;
  switch (scope) {
    case BackupScope::capturedOnly:
      break;
    case BackupScope::wholeProject: {
      const std::string mainPath = paths::standardize(mainRoot).string();
      for (const fs::path& root : roots) {
        if (paths::standardize(root).string() == mainPath) continue;
        // The dereference holds because proxyFolder() gives nothing depending on the card alone,
        // and the same card already passed for the main root above.
        mirrors.emplace_back(root, *proxyFolder(card, root));
      }
      break;
    }
  }
  return ProxyJob(std::move(*cardRoot), std::move(*proxyCardRoot), mainRoot, std::move(mirrors),
                  cardType);
}

std::vector<ProxyClip> clips(const ProxyJob& job) {
  std::vector<fs::path> candidates = ProxyMaker::candidates(job.cardRoot(), job.cardType());

  // Names are handed out in candidate order, so the same card always gets the
  // same names.
  std::set<std::string> taken;
  std::vector<ProxyClip> result;
  result.reserve(candidates.size());
  for (fs::path& source : candidates) {
    // The plain name first; a clip whose plain name is taken keeps its extension.
    const fs::path plain = ProxyMaker::proxyURL(source, job.cardRoot(), job.proxyCardRoot());
    const fs::path folder = plain.parent_path();
    std::vector<std::string> relative = ProxyMaker::relativeComponents(source, job.cardRoot());
    const std::string& name = relative.back();
    std::string folderKey;
    // Leaves out the last component, the file name: Clips/A001.mp4 gives "/clips", and a file
    // directly in the card folder gives an empty key.
    for (size_t i = 0; i + 1 < relative.size(); ++i) {
      folderKey += "/" + unicode::lowercased(relative[i]);
    }

    std::string chosen = plain.filename().string();
    // In one folder, A001.mxf, A001.mp4.mxf and A001.mp4, in that order, get A001.mov,
    // A001.mp4.mov and A001.mp4 (2).mov: the third finds both its plain and its whole name taken.
    // The loop ends because the set is finite and each number gives a new name.
    if (taken.count(keyOf(folderKey, chosen)) > 0) {
      chosen = name + ".mov";
      for (long number = 2; taken.count(keyOf(folderKey, chosen)) > 0; ++number) {
        chosen = name + " (" + std::to_string(number) + ").mov";
      }
    }
    taken.insert(keyOf(folderKey, chosen));
    // The source is moved out last, after its name and folder have been derived from it.
    result.push_back(ProxyClip{std::move(source), folder / chosen});
  }
  return result;
}

fs::path mirroredProxy(const ProxyClip& clip, const ProxyJob& job, const ProxyJob::Mirror& mirror) {
  fs::path location = mirror.proxyCardRoot;
  // Carries over the name chosen on the main drive, including any " (2)", rather than choosing one
  // again for the mirror.
  for (const std::string& component :
       ProxyMaker::relativeComponents(clip.proxy, job.proxyCardRoot())) {
    location /= component;
  }
  return location;
}

Missing missing(const ProxyJob& job) {
  std::vector<ProxyClip> cardClips = clips(job);

  std::vector<const ProxyJob::Mirror*> connected;
  for (const ProxyJob::Mirror& mirror : job.mirrors()) {
    // Filtered once, before the clips are walked, so a mirror that is away adds nothing to the
    // count. With 3 clips and 2 connected mirrors, missingOnMirrors can reach 6. The pointers
    // refer into the job, which outlives them.
    if (files::existsFollowing(mirror.projectRoot)) connected.push_back(&mirror);
  }

  Missing result;
  result.clips = static_cast<std::int64_t>(cardClips.size());
  for (const ProxyClip& clip : cardClips) {
    if (!files::existsFollowing(clip.proxy)) ++result.missingOnMain;
    for (const ProxyJob::Mirror* mirror : connected) {
      if (!files::existsFollowing(mirroredProxy(clip, job, *mirror))) ++result.missingOnMirrors;
    }
  }
  return result;
}

}  // namespace ardentwick::ProxyPlanner
