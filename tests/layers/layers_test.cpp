// The layers of docs/ARCHITECTURE.md, checked against every #include of engine/ and app/. The
// engine's folders and what each uses are read from the map's table, the application's order
// from its "services ← model ← views ← shell" line; tests/layers/exceptions.txt lists the
// includes let through although they run against it.

#include "tests/support/build_paths.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace ardentwick::testing {
namespace {

namespace fs = std::filesystem;

// Parses the layer map out of Markdown text, gathers includes from a source tree by scanning its
// lines, and judges them one at a time against the map. The result of the judging is a rule's text
// or nothing; broken rules are then compared with the listed exceptions, which leaves the
// crossings to report and the exceptions that excused none. The scan is purely textual: no
// preprocessor runs, so a directive inside a disabled block counts too, and an included header
// need not exist. Two tests apply this to the real source tree, two to small temporary trees, all
// with the map from the real document.
struct LayerMap {
  // Each engine folder and the folders it may include besides itself.
  std::map<std::string, std::set<std::string>> engineUses;
  // The application's folders, lowest first: each includes only those before it.
  std::vector<std::string> appLayers;
};

// One directive as found in the tree. The file is written with forward slashes, so it compares
// equal to a path in the exceptions list.
struct Include {
  std::string file;  // relative to the tree's root
  // Counted from 1, as editors count.
  int line = 0;
  // The text between the delimiters, so a quoted and an angle-bracketed include of the same path
  // are judged alike.
  std::string header;
};

// Matched by exact file and header text. No line number takes part, so an entry survives edits
// that move the include, and it covers repeated includes of that header in the file.
struct Exception {
  std::string file;
  std::string header;
  // Orders by file, then header, which std::set needs to hold exceptions and to treat two equal
  // entries as one.
  bool operator<(const Exception& other) const {
    return std::tie(file, header) < std::tie(other.file, other.header);
  }
};

struct Crossing {
  Include include;
  std::string rule;
};

// Throws when the file cannot be opened, so a missing map or exceptions list fails the test
// instead of passing as empty text. An empty file gives an empty string.
std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Splits at newlines and drops them; a final newline adds no empty last line. A carriage return
// stays on its line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The result is a view into the argument's characters, so it must not outlive them; callers that
// keep the text copy it into a std::string.
std::string_view trimmed(std::string_view text) {
  // The cast matters because isspace is undefined for negative values, which the bytes of
  // non-ASCII text can be where char is signed.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// The leading run of [a-z_] of a text: "offload (an earlier card)" is "offload".
std::string folderName(std::string_view text) {
  text = trimmed(text);
  std::size_t end = 0;
  while (end < text.size() &&
         (std::islower(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
    ++end;
  }
  return std::string(text.substr(0, end));
}

// The cells of a Markdown table row, trimmed. A cell counts only once its closing bar is found, so
// "| a | b |" gives "a" and "b", and text after the last bar is dropped. A line that does not
// start with a bar gives no cells.
std::vector<std::string> cellsOf(std::string_view row) {
  std::vector<std::string> cells;
  row = trimmed(row);
  if (row.empty() || row.front() != '|') return cells;
  row.remove_prefix(1);
  for (std::size_t bar; (bar = row.find('|')) != std::string_view::npos;) {
    cells.emplace_back(trimmed(row.substr(0, bar)));
    row.remove_prefix(bar + 1);
  }
  return cells;
}

// The map's sections are headed "## "; the lines of the one whose title begins so.
std::vector<std::string> sectionOf(const std::vector<std::string>& lines, std::string_view title) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : lines) {
    // The space in the prefix matters: a "### " heading does not match, so subsections stay part
    // of their section.
    if (line.rfind("## ", 0) == 0) {
      // The title is compared as a prefix from position 3, just past "## ", so a heading may carry
      // more words after it. Another "## " heading ends the section.
      inside = line.compare(3, title.size(), title) == 0;
      continue;
    }
    if (inside) section.push_back(line);
  }
  return section;
}

// Builds the map from two sections of the document. Lines that do not have the expected shape are
// skipped silently, so a reworded heading yields an empty map rather than an error; the test on
// the map's contents is what notices.
LayerMap readMap(const std::string& markdown) {
  const std::vector<std::string> lines = linesOf(markdown);
  LayerMap map;
  // | `copy/` | platform, media | ... |
  for (const std::string& row : sectionOf(lines, "The engine's layers")) {
    const std::vector<std::string> cells = cellsOf(row);
    // Only rows whose first cell opens with a backtick name a folder, which passes over the
    // table's header and its dashed separator. The shortest accepted cell has four characters,
    // such as a one-letter folder with its slash and two backticks.
    if (cells.size() < 2 || cells[0].size() < 4 || cells[0].front() != '`') continue;
    const std::string folder = folderName(std::string_view(cells[0]).substr(1));
    if (folder.empty()) continue;
    // The entry is created before its uses are read, so a folder that uses nothing is still
    // present with an empty set. brokenRule tells that apart from a folder missing from the table.
    std::set<std::string>& uses = map.engineUses[folder];
    std::istringstream list(cells[1]);
    for (std::string use; std::getline(list, use, ',');) {
      // folderName cuts off remarks in parentheses, and a cell entry that starts with some other
      // character, such as a dash, gives an empty name and is left out.
      if (std::string name = folderName(use); !name.empty()) uses.insert(name);
    }
  }
  // `services` ← `model` ← `views` ← `shell`: ...
  for (const std::string& line : sectionOf(lines, "The application's layers")) {
    if (line.find("←") == std::string::npos) continue;
    // Text after the first colon is explanation and may hold backticks of its own, so it is cut
    // off before the names are collected.
    const std::string chain = line.substr(0, line.find(':'));
    // Walks the backticks in pairs: for `services` ← `model`, the first pair yields "services",
    // then the search resumes after its closing backtick and yields "model". The order of
    // appearance becomes the layer order.
    for (std::size_t open = chain.find('`'); open != std::string::npos;) {
      const std::size_t close = chain.find('`', open + 1);
      if (close == std::string::npos) break;
      map.appLayers.push_back(chain.substr(open + 1, close - open - 1));
      open = chain.find('`', close + 1);
    }
    // Only the first line with an arrow defines the order; later ones would append names a second
    // time.
    break;
  }
  return map;
}

// Lines "<file> -> <header>"; '#' starts a comment.
std::vector<Exception> readExceptions(const std::string& text) {
  std::vector<Exception> exceptions;
  for (const std::string& line : linesOf(text)) {
    // The comment is cut off before the arrow is sought, so a "->" inside a comment is ignored.
    // Without a '#', find returns npos and substr keeps the whole line.
    std::string_view content = trimmed(std::string_view(line).substr(0, line.find('#')));
    if (content.empty()) continue;
    const std::size_t arrow = content.find("->");
    // A malformed line throws instead of being skipped, since a skipped exception would show up
    // only as a puzzling crossing elsewhere.
    if (arrow == std::string_view::npos) {
      throw std::runtime_error("an exception reads \"<file> -> <header>\": " + line);
    }
    exceptions.push_back({std::string(trimmed(content.substr(0, arrow))),
                          std::string(trimmed(content.substr(arrow + 2)))});
  }
  return exceptions;
}

// Every #include of the C++ files below root/engine and root/app, sorted by file.
std::vector<Include> includesBelow(const fs::path& root) {
  std::vector<Include> includes;
  for (const char* top : {"engine", "app"}) {
    // A tree may lack either folder; the planted trees hold a single file.
    if (!fs::is_directory(root / top)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      // Relative to the root and with forward slashes, the form that brokenRule splits and the
      // exceptions list uses.
      const std::string file = entry.path().lexically_relative(root).generic_string();
      int number = 0;
      for (const std::string& line : linesOf(readWhole(entry.path()))) {
        ++number;
        std::string_view rest = trimmed(line);
        if (rest.empty() || rest.front() != '#') continue;
        // Blanks are allowed before and after the '#', so "  #  include" is recognised as well.
        rest = trimmed(rest.substr(1));
        if (rest.rfind("include", 0) != 0) continue;
        rest = trimmed(rest.substr(7));
        // Requiring a delimiter right after the word rejects a macro name as the operand, and also
        // "include_next", whose remainder starts with an underscore.
        if (rest.empty() || (rest.front() != '"' && rest.front() != '<')) continue;
        const char close = rest.front() == '"' ? '"' : '>';
        const std::size_t end = rest.find(close, 1);
        if (end == std::string_view::npos) continue;
        // The closing delimiter's index is one more than the header's length: in "a.h" with its
        // quotes it is 4, so 3 characters are taken from index 1.
        includes.push_back({file, number, std::string(rest.substr(1, end - 1))});
      }
    }
  }
  // Directory iteration has no specified order; sorting makes the failure messages come out the
  // same from run to run.
  std::sort(includes.begin(), includes.end(), [](const Include& a, const Include& b) {
    return std::tie(a.file, a.line) < std::tie(b.file, b.line);
  });
  return includes;
}

// Splits a path into its parts: "engine/media/a.h" gives "engine", "media" and "a.h", while
// "vector" gives one part. Nothing is normalised, so ".." stays a part of its own.
std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> components;
  for (const fs::path& part : fs::path(path)) components.push_back(part.string());
  return components;
}

// Words the rule for a folder from its table entry. With the uses media and platform, copy gives
// "engine/copy/ uses only engine/media, engine/platform", in the set's alphabetical order.
std::string usesRule(const std::string& folder, const std::set<std::string>& uses) {
  if (uses.empty()) return "engine/" + folder + "/ includes only itself";
  std::string text = "engine/" + folder + "/ uses only";
  // Set elements are distinct, so comparing with the first one tells whether a separator is
  // needed.
  for (const std::string& use : uses)
    text += (use == *uses.begin() ? " engine/" : ", engine/") + use;
  return text;
}

// The rule an include breaks, if any.
std::optional<std::string> brokenRule(const LayerMap& map, const Include& include) {
  // Only the two paths are examined, and the first rule broken is returned, so the order of the
  // checks decides which message is shown.
  const std::vector<std::string> from = componentsOf(include.file);
  const std::vector<std::string> to = componentsOf(include.header);
  if (from.size() < 2 || to.empty()) return std::nullopt;
  // A header needs at least two parts to count as the project's, so "vector" or a bare "b.h" falls
  // under no layer.
  const bool toProject = to.size() >= 2 && (to[0] == "engine" || to[0] == "app");

  if (from[0] == "engine") {
    // These bans come before the folder is looked up, so they also hold for files directly in
    // engine/, which belong to no layer.
    if (to[0] == "app" || to[0] == "tests" || to[0] == "bench" || to[0] == "fuzz") {
      return "the engine never includes " + to[0] + "/";
    }
    // Only the first part is tested, which catches both "QString" and "QtCore/QObject".
    if (to[0].rfind("Q", 0) == 0 || to[0].rfind("qt", 0) == 0) {
      return "the engine never includes Qt";
    }
    if (from.size() < 3) return std::nullopt;
    const auto uses = map.engineUses.find(from[1]);
    // An unlisted folder is reported whatever it includes, even a standard header, so a new folder
    // must enter the table as soon as it has an include.
    if (uses == map.engineUses.end()) {
      return "engine/" + from[1] + "/ is not in the map's table of the engine's layers";
    }
    if (toProject && to[0] == "engine" && to[1] != from[1] && !uses->second.contains(to[1])) {
      return usesRule(from[1], uses->second);
    }
    return std::nullopt;
  }

  // From here on only includes from one app/ folder path to another app/ path are ranked;
  // application files may include the engine and outside headers freely.
  if (from[0] != "app" || from.size() < 3 || !toProject || to[0] != "app") return std::nullopt;
  // The position in the map's order, or the number of layers when the folder is not listed. With
  // services, model, views and shell, model is 1 and an unknown folder is 4.
  const auto layer = [&](const std::string& folder) {
    return std::find(map.appLayers.begin(), map.appLayers.end(), folder) - map.appLayers.begin();
  };
  const auto fromLayer = layer(from[1]);
  const auto toLayer = layer(to[1]);
  const auto layers = static_cast<std::ptrdiff_t>(map.appLayers.size());
  // Unknown folders must be ruled out before the comparison, as their position would otherwise
  // rank them above every layer.
  if (fromLayer == layers) return "app/" + from[1] + "/ is not in the map's application layers";
  if (toLayer == layers) return "app/" + to[1] + "/ is not in the map's application layers";
  // Services (0) including model (1) breaks the rule; shell (3) including views (2) does not.
  // Equal positions pass, since a layer may include itself.
  if (toLayer > fromLayer) {
    return "app/" + from[1] + "/ never includes app/" + to[1] + "/, which is above it";
  }
  // A view's feature folder: app/views/<feature>/...
  if (from[1] == "views" && to[1] == "views" && from.size() >= 4 && to.size() >= 4 &&
      from[2] != to[2] && to[2] != "common") {
    return "a view folder includes only itself and app/views/common";
  }
  return std::nullopt;
}

// What check hands back: crossings holds the broken rules no exception covers, unused the
// exceptions that covered none.
struct Verdict {
  std::vector<Crossing> crossings;
  std::vector<Exception> unused;
};

Verdict check(const fs::path& root, const LayerMap& map, const std::vector<Exception>& listed) {
  // Starts with all listed exceptions and loses one when it excuses a crossing. An exception for
  // an include that exists but breaks no rule therefore also ends up unused.
  std::set<Exception> unused(listed.begin(), listed.end());
  Verdict verdict;
  for (const Include& include : includesBelow(root)) {
    std::optional<std::string> rule = brokenRule(map, include);
    if (!rule) continue;
    const Exception key{include.file, include.header};
    // The search goes through the full list, not the shrinking set: a second include of the same
    // header in the same file must still be excused after the first erased the entry.
    if (std::find_if(listed.begin(), listed.end(), [&](const Exception& exception) {
          return exception.file == key.file && exception.header == key.header;
        }) != listed.end()) {
      unused.erase(key);
      continue;
    }
    verdict.crossings.push_back({include, *rule});
  }
  verdict.unused.assign(unused.begin(), unused.end());
  return verdict;
}

// Puts the file and line first, as compilers do, so many tools can jump to the place.
std::string describe(const Crossing& crossing) {
  return crossing.include.file + ":" + std::to_string(crossing.include.line) + " includes " +
         crossing.include.header + ": " + crossing.rule;
}

const fs::path kRoot = sourceRoot();

// Read when a test calls it, so a failure to read throws inside that test rather than during
// static initialisation, where it would end the program.
LayerMap theMap() { return readMap(readWhole(kRoot / "docs/ARCHITECTURE.md")); }

std::vector<Exception> theExceptions() {
  return readExceptions(readWhole(kRoot / "tests/layers/exceptions.txt"));
}

TEST(Layers, TheMapNamesEveryEngineFolderAndTheApplicationsOrder) {
  const LayerMap map = theMap();
  // Checks one direction only: a folder on disk needs a row in the table, while a row without a
  // folder is accepted.
  for (const fs::directory_entry& entry : fs::directory_iterator(kRoot / "engine")) {
    if (entry.is_directory()) {
      EXPECT_TRUE(map.engineUses.contains(entry.path().filename().string()))
          << entry.path().filename() << " is missing from the engine's table";
    }
  }
  // The assertion stops the test before the lookup below, because at() throws for a missing key.
  ASSERT_TRUE(map.engineUses.contains("platform"));
  EXPECT_TRUE(map.engineUses.at("platform").empty());
  EXPECT_EQ(map.engineUses.at("media"), std::set<std::string>{"platform"});
  EXPECT_TRUE(map.engineUses.at("proxies").contains("offload"));
  EXPECT_EQ(map.appLayers, (std::vector<std::string>{"services", "model", "views", "shell"}));
}

TEST(Layers, EveryIncludeKeepsToTheMap) {
  const Verdict verdict = check(kRoot, theMap(), theExceptions());
  // ADD_FAILURE does not stop the test, so one run lists all crossings and all stale exceptions.
  for (const Crossing& crossing : verdict.crossings) ADD_FAILURE() << describe(crossing);
  for (const Exception& exception : verdict.unused) {
    ADD_FAILURE() << "tests/layers/exceptions.txt lets " << exception.file << " include "
                  << exception.header << ", which it no longer does: delete the line";
  }
}

// Plants one file per case and expects either no crossing or exactly one whose rule contains the
// given text. The cases are judged by the real map, so a change to its table or order can require
// changes here.
TEST(Layers, ACrossingPlantedInATreeIsFound) {
  struct Case {
    const char* file;
    const char* include;
    const char* broken;  // a part of the rule's text, or nullptr when the include is allowed
  };
  const Case cases[] = {
      {"engine/media/a.h", "#include \"engine/media/b.h\"", nullptr},
      {"engine/copy/a.cpp", "#include \"engine/media/media_kind.h\"", nullptr},
      {"engine/copy/a.cpp", "#include <vector>", nullptr},
      {"engine/media/a.h", "#include \"engine/copy/copy_types.h\"", "engine/media/ uses only"},
      {"engine/platform/a.cpp", "#include \"engine/media/a.h\"", "includes only itself"},
      {"engine/copy/a.cpp", "#include \"engine/project/layout.h\"", "uses only"},
      {"engine/project/a.cpp", "#include \"engine/sources/scan.h\"", "uses only"},
      {"engine/sync/a.h", "  #  include \"engine/proxies/proxy_job.h\"", "uses only"},
      {"engine/copy/a.h", "#include <QString>", "never includes Qt"},
      {"engine/copy/a.h", "#include <QtCore/QObject>", "never includes Qt"},
      {"engine/copy/a.h", "#include \"app/model/app_model.h\"", "never includes app/"},
      {"engine/copy/a.h", "#include \"tests/support/temp_tree.h\"", "never includes tests/"},
      {"engine/gadgets/a.h", "#include \"engine/platform/paths.h\"", "not in the map's table"},
      {"app/services/a.cpp", "#include \"engine/offload/offload_queue.h\"", nullptr},
      {"app/model/a.cpp", "#include \"app/services/gui_thread.h\"", nullptr},
      {"app/shell/a.cpp", "#include \"app/views/start/start_screen_view.h\"", nullptr},
      {"app/services/a.cpp", "#include \"app/model/app_model.h\"", "which is above it"},
      {"app/model/a.h", "#include \"app/views/common/view_style.h\"", "which is above it"},
      {"app/views/sync/a.cpp", "#include \"app/shell/application_shell.h\"", "above it"},
      {"app/gadgets/a.cpp", "#include \"app/model/app_model.h\"", "not in the map's"},
      {"app/views/sync/a.cpp", "#include \"app/views/sync/b.h\"", nullptr},
      {"app/views/sync/a.cpp", "#include \"app/views/common/popover.h\"", nullptr},
      {"app/views/sync/a.cpp", "#include \"app/model/sync_controller.h\"", nullptr},
      {"app/views/sync/a.cpp", "#include \"app/views/reports/b.h\"", "a view folder includes"},
      {"app/views/common/a.h", "#include \"app/views/sidebar/b.h\"", "a view folder includes"},
      // Let through by the exception below, and only for that file.
      {"app/views/sidebar/listed.cpp", "#include \"app/views/start/b.h\"", nullptr},
      {"app/views/sidebar/other.cpp", "#include \"app/views/start/b.h\"", "a view folder"},
  };
  const LayerMap map = theMap();
  const std::vector<Exception> exceptions =
      readExceptions("# a comment\napp/views/sidebar/listed.cpp -> app/views/start/b.h\n");
  for (const Case& planted : cases) {
    SCOPED_TRACE(std::string(planted.file) + ": " + planted.include);
    // A new tree for each case keeps an earlier case's file from being counted again.
    TempTree tree;
    tree.writeFile(planted.file, std::string("#pragma once\n\n") + planted.include + "\n");
    const Verdict verdict = check(tree.path(), map, exceptions);
    if (planted.broken == nullptr) {
      // The message after << is evaluated only on failure, so front() is not called on the empty
      // vector when the expectation holds.
      EXPECT_TRUE(verdict.crossings.empty()) << describe(verdict.crossings.front());
      continue;
    }
    // An assertion rather than an expectation, as the lines below need an element to look at.
    ASSERT_EQ(verdict.crossings.size(), 1u);
    EXPECT_EQ(verdict.crossings.front().include.line, 3);
    EXPECT_NE(verdict.crossings.front().rule.find(planted.broken), std::string::npos)
        << describe(verdict.crossings.front());
  }
}

// Two exceptions are given but only a.cpp exists: its entry excuses the sidebar's include of the
// start view, and the one for gone.cpp is left over.
TEST(Layers, AnExceptionNoLongerNeededIsReported) {
  TempTree tree;
  tree.writeFile("app/views/sidebar/a.cpp", "#include \"app/views/start/b.h\"\n");
  const Verdict verdict =
      check(tree.path(), theMap(),
            readExceptions("app/views/sidebar/a.cpp -> app/views/start/b.h\n"
                           "app/views/sidebar/gone.cpp -> app/views/start/b.h\n"));
  EXPECT_TRUE(verdict.crossings.empty());
  ASSERT_EQ(verdict.unused.size(), 1u);
  EXPECT_EQ(verdict.unused.front().file, "app/views/sidebar/gone.cpp");
  // Without "->" the line cannot be split, so reading it must throw.
  EXPECT_THROW(readExceptions("app/views/sidebar/a.cpp includes app/views/start/b.h\n"),
               std::runtime_error);
}

}  // namespace
}  // namespace ardentwick::testing
