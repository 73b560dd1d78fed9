#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ardentwick {

// Opens documents in the desktop's applications. Nothing waits for them; whether an
// application could be started at all is answered at once.
class DocumentOpener {
 public:
  // An application of the desktop, by its desktop entry ("org.gnome.Evince.desktop").
  struct Application {
    std::string id;
    friend bool operator==(const Application&, const Application&) = default;
  };

  virtual ~DocumentOpener() = default;
  // The desktop's default application for PDF files; none when the desktop names none.
  virtual std::optional<Application> pdfViewer() = 0;
  // One request: the application opens every file (one window or, for an application that
  // takes one file at a time, one for each). False when the application could not be started.
  virtual bool open(const std::vector<std::filesystem::path>& files,
                    const Application& application) = 0;
  // The file in the desktop's default application for it. False when no application is set up
  // for it or it could not be started.
  virtual bool open(const std::filesystem::path& file) = 0;
};

// Through GIO: the MIME defaults of the desktop (mimeapps.list) and its desktop entries, whose
// programs are started directly with the files as arguments, never through a shell. Used on the
// GUI thread.
class DesktopDocumentOpener : public DocumentOpener {
 public:
  std::optional<Application> pdfViewer() override;
  bool open(const std::vector<std::filesystem::path>& files,
            const Application& application) override;
  bool open(const std::filesystem::path& file) override;
};

}  // namespace ardentwick
