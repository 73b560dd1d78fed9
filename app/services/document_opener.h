#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ardentwick {

// Opens documents in the desktop's applications. Nothing waits for them or checks the outcome.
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
  // takes one file at a time, one for each).
  virtual void open(const std::vector<std::filesystem::path>& files,
                    const Application& application) = 0;
  // The file in the desktop's default application for it.
  virtual void open(const std::filesystem::path& file) = 0;
};

// Through GIO: the MIME defaults of the desktop (mimeapps.list) and its desktop entries, whose
// programs are started directly with the files as arguments, never through a shell. Used on the
// GUI thread.
class DesktopDocumentOpener : public DocumentOpener {
 public:
  std::optional<Application> pdfViewer() override;
  void open(const std::vector<std::filesystem::path>& files,
            const Application& application) override;
  void open(const std::filesystem::path& file) override;
};

}  // namespace ardentwick
