#include "app/model/model_values.h"

#include <sys/stat.h>

#include "engine/platform/overloaded.h"

namespace ardentwick {

std::vector<std::filesystem::path> OpenProject::availableRoots() const {
  std::vector<std::filesystem::path> present;
  for (const std::filesystem::path& root : roots) {
    struct stat status {};
    if (::stat(root.c_str(), &status) == 0) present.push_back(root);
  }
  return present;
}

std::string PendingAlert::id() const {
  return std::visit(Overloaded{
                        [](const InsufficientSpace&) -> std::string { return "space"; },
                        [](const Duplicates& duplicates) -> std::string {
                          return "duplicates-" + duplicates.sourceId.text();
                        },
                        [](const SingleDrive&) -> std::string { return "singleDrive"; },
                        [](const NoDestinations&) -> std::string { return "noDestinations"; },
                    },
                    value);
}

}  // namespace ardentwick
