/*
 * Starts desktop applications through GIO and tells whether the start succeeded. A caller first
 * asks for the default PDF application and gets only its desktop entry id; opening several files
 * turns that id back into an application, so one uninstalled in between is noticed there. A single
 * file skips this and goes by its URI to the default application. GIO errors pass through one
 * helper that logs and frees them.
 */
#include "app/services/document_opener.h"

// GIO before anything of Qt's: its headers use names that Qt defines as macros.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

#include "engine/platform/log.h"

namespace ardentwick {

namespace {

const Logger& logger() {
  static const Logger instance("reports");
  return instance;
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GAppInfo, ObjectUnref>;

// Logs and frees a GIO error; true when there was none.
bool report(const char* what, GError* error) {
  if (error == nullptr) return true;
  logger().error(std::string(what) + ": " + error->message);
  g_error_free(error);
  return false;
}

}  // namespace

std::optional<DocumentOpener::Application> DesktopDocumentOpener::pdfViewer() {
  // FALSE also accepts applications that take only paths, not URIs. The returned reference is
  // owned here.
  AppInfo viewer(g_app_info_get_default_for_type("application/pdf", FALSE));
  if (!viewer) return std::nullopt;
  const char* id = g_app_info_get_id(viewer.get());
  if (id == nullptr) return std::nullopt;
  return Application{id};
}

bool DesktopDocumentOpener::open(const std::vector<std::filesystem::path>& files,
                                 const Application& application) {
  AppInfo viewer(G_APP_INFO(g_desktop_app_info_new(application.id.c_str())));
  if (!viewer) {
    logger().error("The PDF viewer " + application.id + " is gone");
    return false;
  }
  // Paths as bytes: names need not be UTF-8.
  GList* list = nullptr;
  for (const std::filesystem::path& file : files) {
    list = g_list_append(list, g_file_new_for_path(file.c_str()));
  }
  GError* error = nullptr;
  g_app_info_launch(viewer.get(), list, nullptr, &error);
  // Frees the list nodes and drops the one reference held on each file, whether the launch
  // succeeded or not.
  g_list_free_full(list, g_object_unref);
  return report("Opening the reports failed", error);
}

bool DesktopDocumentOpener::open(const std::filesystem::path& file) {
  std::unique_ptr<GFile, ObjectUnref> location(g_file_new_for_path(file.c_str()));
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(location.get()), &g_free);
  GError* error = nullptr;
  g_app_info_launch_default_for_uri(uri.get(), nullptr, &error);
  return report("Opening a report failed", error);
}

}  // namespace ardentwick
