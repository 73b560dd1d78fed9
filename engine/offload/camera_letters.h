#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sources/card_type.h"

namespace ardentwick::CameraLetters {

// The letters the camera picker shows first: "A" to "F".
const std::vector<std::string>& shown();

// The letter remembered for the model when it is one of "A" to "Z"; otherwise the first of
// "A" to "Z" that is neither taken nor remembered for any model, or "A" when none is left.
std::string suggest(std::string_view model, const std::map<std::string, std::string>& assignments,
                    const std::set<std::string>& taken);

// The same, with the family's display name as the model name.
std::string suggest(CardType type, const std::map<std::string, std::string>& assignments,
                    const std::set<std::string>& taken);

// The first of "A" to "Z" not in the list, or "Z" when all are.
std::string next(const std::vector<std::string>& inUse);

}  // namespace ardentwick::CameraLetters
