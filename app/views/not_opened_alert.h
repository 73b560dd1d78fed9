#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "app/model/presented_error.h"

class QWidget;

namespace ardentwick {

class DesktopFileManager;

// The alerts shown when the desktop has no application for what the user asked to see: no file
// manager to show an item, no application to open a report. Each names the item and gives the
// folder it is in, selectable, so the user can go there another way.
namespace NotOpenedAlert {

// "No file manager can show “<name>”.", with the folder the item is in.
PresentedError itemNotShown(const std::filesystem::path& item);
// "No application can open “<name>”." (or "… the <n> reports."), with the first one's folder.
PresentedError reportsNotOpened(const std::vector<std::filesystem::path>& reports);

// Shows the alert window-modal over the widget's window, replacing one it showed before.
void show(QWidget* over, const PresentedError& error);

// The desktop's file manager for a view: when nothing can show the items, the alert shows
// over the view.
std::unique_ptr<DesktopFileManager> desktopFileManager(QWidget* over);

}  // namespace NotOpenedAlert

}  // namespace ardentwick
