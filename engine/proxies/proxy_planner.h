#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "engine/media/media_kind.h"
#include "engine/offload/offload_history.h"
#include "engine/project/card_plan.h"
#include "engine/project/project_state.h"
#include "engine/sources/card_type.h"

namespace ardentwick {

// The proxy work of one card: proxies are made from the copy on the main drive
// into the card's proxy folder there, and that folder is then copied to every
// mirror.
class ProxyJob {
 public:
  // One backup drive that receives a copy of the card's proxy folder.
  struct Mirror {
    std::filesystem::path projectRoot;
    std::filesystem::path proxyCardRoot;

    Mirror() = default;
    Mirror(std::filesystem::path projectRoot, std::filesystem::path proxyCardRoot)
        : projectRoot(std::move(projectRoot)), proxyCardRoot(std::move(proxyCardRoot)) {}

    friend bool operator==(const Mirror&, const Mirror&) = default;
  };

  ProxyJob(std::filesystem::path cardRoot, std::filesystem::path proxyCardRoot,
           std::filesystem::path mainRoot, std::vector<Mirror> mirrors, CardType cardType)
      : m_cardRoot(std::move(cardRoot)),
        m_proxyCardRoot(std::move(proxyCardRoot)),
        m_mainRoot(std::move(mainRoot)),
        m_mirrors(std::move(mirrors)),
        m_cardType(cardType) {}

  // The card's folder on the main drive: the copied clips.
  const std::filesystem::path& cardRoot() const { return m_cardRoot; }
  // The card's proxy folder on the main drive.
  const std::filesystem::path& proxyCardRoot() const { return m_proxyCardRoot; }
  const std::filesystem::path& mainRoot() const { return m_mainRoot; }
  // In project-root order; empty when the backups hold captured media only.
  const std::vector<Mirror>& mirrors() const { return m_mirrors; }
  // Chooses which files are clips.
  CardType cardType() const { return m_cardType; }

  friend bool operator==(const ProxyJob&, const ProxyJob&) = default;

 private:
  std::filesystem::path m_cardRoot;
  std::filesystem::path m_proxyCardRoot;
  std::filesystem::path m_mainRoot;
  std::vector<Mirror> m_mirrors;
  CardType m_cardType;
};

// One clip and the proxy file it gets.
struct ProxyClip {
  std::filesystem::path source;  // the clip in the card folder on the main drive
  std::filesystem::path proxy;   // its proxy movie in the proxy card folder on the main drive

  friend bool operator==(const ProxyClip&, const ProxyClip&) = default;
};

// What to do about proxies for a card half that has just verified.
class ProxyDecision {
 public:
  enum class Kind {
    make,           // make proxies with job()
    skip,           // not a video half: nothing to do or show
    noMainCopy,     // the half was not copied to the main drive
    makeInResolve,  // the family gets no proxies here; shown as one for a
                    // grading application
  };

  static ProxyDecision make(ProxyJob job) { return ProxyDecision(Kind::make, std::move(job)); }
  static ProxyDecision skip() { return ProxyDecision(Kind::skip, std::nullopt); }
  static ProxyDecision noMainCopy() { return ProxyDecision(Kind::noMainCopy, std::nullopt); }
  static ProxyDecision makeInResolve() { return ProxyDecision(Kind::makeInResolve, std::nullopt); }

  Kind kind() const { return m_kind; }
  // The job of a make decision; nothing for the others.
  const std::optional<ProxyJob>& job() const { return m_job; }

  friend bool operator==(const ProxyDecision&, const ProxyDecision&) = default;

 private:
  ProxyDecision(Kind kind, std::optional<ProxyJob> job) : m_kind(kind), m_job(std::move(job)) {}

  Kind m_kind;
  std::optional<ProxyJob> m_job;
};

namespace ProxyPlanner {

// How complete the proxies of a card are.
struct Missing {
  std::int64_t clips = 0;             // clips of the card that get proxies
  std::int64_t missingOnMain = 0;     // of them, those without a proxy on the main drive
  std::int64_t missingOnMirrors = 0;  // (clip, connected mirror) pairs without the proxy

  bool isComplete() const { return missingOnMain == 0 && missingOnMirrors == 0; }

  friend bool operator==(const Missing&, const Missing&) = default;
};

// root / "01_Footage/02_Proxies" / day / group / card.
std::filesystem::path proxyCardFolder(const std::filesystem::path& root, const std::string& day,
                                      const std::string& group, const std::string& card);

// root / "01_Footage/02_Proxies" / day / camera / card of an earlier card, whatever its kind;
// nothing when the recorded names are not safe.
std::optional<std::filesystem::path> proxyFolder(const OffloadedCard& card,
                                                 const std::filesystem::path& root);

// The proxy work of an earlier card: made from its folder on the main root into its proxy
// folder there, mirrored to every other root (compared by standardized path text) unless the
// backups hold captured media only. Nothing when the card's recorded names are not safe path
// components. Reads nothing.
std::optional<ProxyJob> job(const OffloadedCard& card, CardType cardType,
                            const std::vector<std::filesystem::path>& roots,
                            const std::filesystem::path& mainRoot, BackupScope scope);

// The proxy work of a just-verified half planned on `roots` (in the order of
// the plan's destinations). Roots are compared with the main root by their
// standardized paths as exact text; links are not resolved and letter case
// counts. Mirrors are every other root unless the backups hold captured media
// only; they are not checked for presence. Reads nothing.
ProxyDecision decide(const CardPlan& plan, MediaKind kind, CardType cardType,
                     const std::vector<std::filesystem::path>& roots,
                     const std::filesystem::path& mainRoot, BackupScope scope);

// Every clip of the job's card folder with the proxy it gets on the main drive,
// in candidate order. Each clip's proxy name is chosen here, once for the whole
// card: the clip's name with
// ".mov" in place of its extension; when another clip of the same folder
// already has that name (compared in NFC and lower case, as a case-insensitive
// drive would), the clip's whole name with ".mov" added, then that with " (2)",
// " (3)" and so on before ".mov". Throws what the listing throws; writes
// nothing.
std::vector<ProxyClip> clips(const ProxyJob& job);

// Where a clip's proxy goes on a mirror: its path below the main proxy folder
// placed under the mirror's proxy folder.
std::filesystem::path mirroredProxy(const ProxyClip& clip, const ProxyJob& job,
                                    const ProxyJob::Mirror& mirror);

// Counts the clips and the proxies missing on the main drive and on every
// mirror whose project root exists; an unreadable location counts as missing.
// Throws what clips() throws.
Missing missing(const ProxyJob& job);

}  // namespace ProxyPlanner
}  // namespace ardentwick
