#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>

namespace ardentwick {

struct OpenProject;

// The application's sync controller as the model and the shell see it: opened with each
// project and closed with it, asked whether a sync runs, asked to stop one. Syncing itself is
// not built yet: this controller never has days to sync and never starts a sync of its own.
// The controller that syncs takes its place with the same interface.
//
// Lives on the GUI thread, as long as the model.
class SyncController : public QObject {
  Q_OBJECT

 public:
  explicit SyncController(QObject* parent = nullptr);

  // Set by the model: whether cards are copying, the open project (none when none is open),
  // and what to do after a synced day was written.
  std::function<bool()> isCopying;
  std::function<const OpenProject*()> currentProject;
  std::function<void()> onDayWritten;

  // Starts over for a newly opened project: closes, then takes the editor template folder the
  // sequence format is read from (none: the built-in one).
  void open(std::optional<std::filesystem::path> templateFolder);
  // Ends the controller's project: stops a running sync and forgets the project's days.
  void close();

  // Whether open was called since the last close.
  bool isOpen() const { return m_isOpen; }
  // The template folder of the last open; none when closed or opened without one.
  const std::optional<std::filesystem::path>& templateFolder() const { return m_templateFolder; }

  // True while a sync runs.
  bool isRunning() const { return m_isRunning; }
  // Cancels a running sync; `stopped` runs on the GUI thread, in a later turn of the event
  // loop, once nothing syncs any more.
  void stop(std::function<void()> stopped);
  // Asks "Sync is still running" / "Days already synced are kept. Stop syncing?" with "Keep
  // Syncing" and "Stop"; `answered` gets true for "Stop", in a later turn of the event loop.
  void confirmStop(std::function<void(bool)> answered);

  // For the tests of the model and the shell: a sync that runs until stopped, and the answer
  // the stop question gets meanwhile.
  void runForTesting(bool stopAnswer);

 signals:
  void isRunningChanged();

 private:
  void setRunning(bool running);

  bool m_isOpen = false;
  std::optional<std::filesystem::path> m_templateFolder;
  bool m_isRunning = false;
  bool m_stopAnswer = false;
};

}  // namespace ardentwick
