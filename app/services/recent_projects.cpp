/*
 * Turns the "recentProjects" array of the settings store into RecentProject values and back. The
 * calls that change the list take one path: all() reads and decodes the stored array, the list is
 * changed in memory, and save() encodes it whole and hands it to the store. add() and replace()
 * find entries by their root lists, remove() by id. Roots are therefore standardized before they
 * are compared or stored.
 */
#include "app/services/recent_projects.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "app/services/app_settings.h"
#include "engine/platform/paths.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "recentProjects";

// Exactly 8-4-4-4-12 hexadecimal digits, of either case.
std::optional<QUuid> parseUuid(const std::string& text) {
  // 32 digits and 4 hyphens make 36. The same text in braces has 38 characters and stops here,
  // though QUuid::fromString would accept it.
  if (text.size() != 36) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast keeps a byte above 127 from reaching isxdigit as a negative int, which is undefined
    // behaviour where char is signed.
    if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return std::nullopt;
    }
  }
  return QUuid::fromString(QString::fromStdString(text));
}

// Checks presence and type of all four keys before any get<>(), which would throw on a mismatch.
// Other keys in the object are ignored, and they disappear at the next save because encode()
// writes just these four.
std::optional<RecentProject> decode(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  auto id = object.find("id");
  auto name = object.find("name");
  auto roots = object.find("projectRoots");
  auto lastOpened = object.find("lastOpened");
  if (id == object.end() || !id->is_string() || name == object.end() || !name->is_string() ||
      roots == object.end() || !roots->is_array() || lastOpened == object.end() ||
      !lastOpened->is_number()) {
    return std::nullopt;
  }
  RecentProject project;
  std::optional<QUuid> uuid = parseUuid(id->get<std::string>());
  std::optional<Date> date = dates::fromSecondsSinceReferenceDate(lastOpened->get<double>());
  // A value of the right JSON type can still fail here, such as an id text with a hyphen missing.
  if (!uuid || !date) return std::nullopt;
  project.id = *uuid;
  project.lastOpened = *date;
  project.name = QString::fromStdString(name->get<std::string>());
  for (const nlohmann::json& root : *roots) {
    if (!root.is_string()) return std::nullopt;
    project.projectRoots.append(QString::fromStdString(root.get<std::string>()));
  }
  return project;
}

nlohmann::json encode(const RecentProject& project) {
  nlohmann::json roots = nlohmann::json::array();
  for (const QString& root : project.projectRoots) roots.push_back(root.toStdString());
  // The 36-character form without braces is the one parseUuid() accepts; its upper case is no
  // obstacle, as either case is read.
  return {{"id", project.id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
          {"name", project.name.toStdString()},
          {"projectRoots", std::move(roots)},
          {"lastOpened", dates::secondsSinceReferenceDate(project.lastOpened)}};
}

// Absolute, with "." and ".." resolved by the text alone (no links followed), kept as bytes.
QString standardized(const fs::path& root) {
  std::error_code error;
  // A relative root is taken from the process's current folder, so "work" recorded from /a and
  // from /b gives two different roots. With the error_code argument a failure does not throw.
  fs::path absolute = root.is_absolute() ? root : fs::absolute(root, error);
  return StoredPaths::text(paths::standardize(absolute));
}

// Order counts: {"/a", "/b"} and {"/b", "/a"} are different projects, and so are roots that differ
// in letter case. Normalizing makes an "é" stored as one code point equal to "e" followed by a
// combining accent. Only the comparison uses the normalized form; the stored texts keep theirs.
bool sameRoots(const QStringList& left, const QStringList& right) {
  if (left.size() != right.size()) return false;
  for (qsizetype i = 0; i < left.size(); ++i) {
    if (left[i].normalized(QString::NormalizationForm_C) !=
        right[i].normalized(QString::NormalizationForm_C)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<fs::path> RecentProject::rootURLs() const {
  std::vector<fs::path> urls;
  for (const QString& root : projectRoots) urls.push_back(StoredPaths::path(root));
  return urls;
}

RecentProjects::RecentProjects(std::shared_ptr<SettingsStore> store) : m_store(std::move(store)) {}

std::vector<RecentProject> RecentProjects::all() const {
  std::optional<nlohmann::json> stored = m_store->value(kKey);
  if (!stored || !stored->is_array()) return {};
  std::vector<RecentProject> list;
  for (const nlohmann::json& object : *stored) {
    std::optional<RecentProject> project = decode(object);
    if (!project) return {};
    list.push_back(std::move(*project));
  }
  // The stored order can differ from the date order, since add() and replace() put their entry in
  // front whatever its date. The strict ">" is needed as well: ">=" would not be a valid ordering
  // for the sort.
  std::stable_sort(list.begin(), list.end(), [](const RecentProject& a, const RecentProject& b) {
    return a.lastOpened > b.lastOpened;
  });
  return list;
}

RecentProject RecentProjects::add(const QString& name, const std::vector<fs::path>& roots,
                                  Date at) {
  QStringList rootList;
  for (const fs::path& root : roots) rootList.append(standardized(root));

  std::vector<RecentProject> list = all();
  RecentProject entry{QUuid::createUuid(), name, rootList, at};
  auto same = std::find_if(list.begin(), list.end(), [&](const RecentProject& project) {
    return sameRoots(project.projectRoots, rootList);
  });
  if (same != list.end()) {
    // The id has to be taken before the erase, which invalidates `same`. The fresh id made above
    // survives only for a root list not yet recorded.
    entry.id = same->id;
    list.erase(same);
  }
  list.insert(list.begin(), entry);
  // The new entry is in front, so the cut cannot drop it, even when `at` is older than the other
  // dates. With ten other entries stored the list reaches eleven, and the one with the oldest date
  // goes.
  if (list.size() > static_cast<size_t>(kLimit)) list.resize(kLimit);
  save(list);
  return entry;
}

RecentProject RecentProjects::replace(const std::vector<fs::path>& previous, const QString& name,
                                      const std::vector<fs::path>& roots, Date at) {
  QStringList previousList;
  for (const fs::path& root : previous) previousList.append(standardized(root));
  std::vector<RecentProject> list = all();
  auto former = std::find_if(list.begin(), list.end(), [&](const RecentProject& project) {
    return sameRoots(project.projectRoots, previousList);
  });
  if (former == list.end()) return add(name, roots, at);

  QStringList rootList;
  for (const fs::path& root : roots) rootList.append(standardized(root));
  // Copied out before erase_if, which shifts the elements and leaves `former` unusable.
  const RecentProject entry{former->id, name, rootList, at};
  // Two entries can become one here. With A at {"/m"} and B at {"/m", "/n"}, replacing {"/m"} by
  // {"/m", "/n"} removes both and puts back one entry with A's id; B's id is gone.
  std::erase_if(list, [&](const RecentProject& project) {
    return sameRoots(project.projectRoots, previousList) ||
           sameRoots(project.projectRoots, rootList);
  });
  list.insert(list.begin(), entry);
  // At least `former` was erased before the one insertion, so the list has not grown; the cut
  // matters when the store held more than ten entries.
  if (list.size() > static_cast<size_t>(kLimit)) list.resize(kLimit);
  save(list);
  return entry;
}

void RecentProjects::remove(const QUuid& id) {
  std::vector<RecentProject> list = all();
  std::erase_if(list, [&](const RecentProject& project) { return project.id == id; });
  save(list);
}

// Replaces the whole stored array, so `list` must hold every entry that is to survive. The file is
// written at once unless a SettingsStore::Batch is alive.
void RecentProjects::save(const std::vector<RecentProject>& list) {
  nlohmann::json array = nlohmann::json::array();
  for (const RecentProject& project : list) array.push_back(encode(project));
  m_store->setValue(kKey, std::move(array));
}

}  // namespace ardentwick
