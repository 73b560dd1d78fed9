#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/services/settings_store.h"
#include "engine/platform/date.h"

namespace ardentwick {

// One project the user opened, with the folders of its drives.
struct RecentProject {
  QUuid id;                  // kept when the same root list is recorded again
  QString name;              // as last recorded
  QStringList projectRoots;  // absolute, standardized, as StoredPaths texts; main drive first
  Date lastOpened;

  // Each root as a path, in order.
  std::vector<std::filesystem::path> rootURLs() const;

  friend bool operator==(const RecentProject&, const RecentProject&) = default;
};

// The last ten projects opened, kept in the settings store under "recentProjects" as a compact
// JSON array of {"id", "name", "projectRoots", "lastOpened" (seconds since 2001-01-01 UTC)}.
// Reading is strict: one entry that does not decode makes the whole list read as empty. Keeps
// no copy: every call reads the store afresh. Used on the GUI thread only.
class RecentProjects {
 public:
  static constexpr int kLimit = 10;

  explicit RecentProjects(std::shared_ptr<SettingsStore> store);

  // Newest first (by lastOpened; equal dates keep their stored order).
  std::vector<RecentProject> all() const;
  // Records the project as opened at `at`: the entry with the same roots (standardized, compared
  // in canonical Unicode form) keeps its id and moves to the front; the list keeps ten.
  RecentProject add(const QString& name, const std::vector<std::filesystem::path>& roots, Date at);
  // Records that the project of `previous` roots now has `roots` (a drive was added), as opened
  // at `at`: its entry takes the new roots, keeps its id and moves to the front, and an entry of
  // the new roots is merged into it. Without an entry of `previous` it is add().
  RecentProject replace(const std::vector<std::filesystem::path>& previous, const QString& name,
                        const std::vector<std::filesystem::path>& roots, Date at);
  // Drops every entry with this id and saves the rest, also when nothing matched.
  void remove(const QUuid& id);

 private:
  void save(const std::vector<RecentProject>& list);

  std::shared_ptr<SettingsStore> m_store;
};

}  // namespace ardentwick
