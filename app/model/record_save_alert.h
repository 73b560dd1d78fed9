#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <string>

#include "app/model/presented_error.h"
#include "engine/project/project_recorder.h"

namespace ardentwick {

// The alert shown when a card's record could not be saved on every drive of the project: each
// drive that failed, by its name, with why in the user's words; which drives hold the card's
// record; and what happens next.
namespace RecordSaveAlert {

// Why a drive refused the record, in the user's words, from the system's error number: "the
// drive is full", "the drive is read-only", "the drive reported a read or write error", "the
// drive was disconnected"... Without a number (0), `reason` as it is; a number without words
// of its own, the system's text for it.
QString problem(int code, const std::string& reason);

// The alert for an outcome that was not saved. `nameOf` gives a root's drive name.
PresentedError of(const ProjectRecorder::Outcome& outcome,
                  const std::function<std::string(const std::filesystem::path&)>& nameOf);

}  // namespace RecordSaveAlert
}  // namespace ardentwick
