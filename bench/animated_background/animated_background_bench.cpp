// Paints frames of the start screen's glyph rain for a full-HD window (1920 × 1080, the window
// background and the rain at the start screen's opacity) into an image, as the raster backing
// store of a window is painted, and measures the processor time of one frame. Beside it, the
// same frames drawn the plain way (QPainter::drawText per glyph, the mask as a radial gradient
// over the window) and the ratio. The target: under 5 % of one core at 15 frames a second,
// that is under 3.33 ms a frame. Last, the whole start screen as each frame repaints it: its
// background, the rain and the content over it (hero, buttons, five recent projects).
//
//   animated_background_bench [--frames N]

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/file_manager.h"
#include "app/services/recent_projects.h"
#include "app/services/settings_store.h"
#include "app/views/common/error_alert.h"
#include "app/views/start/digital_rain_presenter.h"
#include "app/views/start/digital_rain_view.h"
#include "app/views/start/start_screen_view.h"
#include "engine/platform/date.h"

namespace {

using namespace ardentwick;

constexpr double kBudgetShare = 0.05;
constexpr double kOpacity = 0.35;
// The start screen's window background in the dark appearance.
const QColor kWindow = QColor::fromRgbF(0.035f, 0.035f, 0.035f);

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The median processor time of `draw`, in milliseconds, over `frames` calls after five that
// warm up; `draw` is given the frame's number.
double medianMs(int frames, const std::function<void(int)>& draw) {
  std::vector<double> times;
  for (int i = 0; i < frames + 5; ++i) {
    double start = threadSeconds();
    draw(i);
    if (i >= 5) times.push_back((threadSeconds() - start) * 1000);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The median processor time of one frame, in milliseconds, over `frames` frames 1/15 s apart.
double medianFrameMs(int frames, const std::function<void(QPainter&, double)>& paint) {
  QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  return medianMs(frames, [&](int i) {
    QPainter painter(&target);
    painter.fillRect(target.rect(), kWindow);
    paint(painter, 7.9e8 + i / 15.0);
  });
}

// The frame drawn without a glyph cache: each glyph as text, then the mask over the window.
void plainFrame(QPainter& painter, double t, std::vector<DigitalRainFrame::Cell>& cells) {
  QImage layer(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  QPainter rain(&layer);
  QFont font = DigitalRainPainter::glyphFont();
  rain.setFont(font);
  rain.setPen(Qt::white);
  QFontMetricsF metrics(font);
  DigitalRainFrame::frame(1920, 1080, t, cells);
  for (const DigitalRainFrame::Cell& cell : cells) {
    const QString& glyph = DigitalRainFrame::glyphs()[cell.glyph];
    rain.setOpacity(cell.alpha);
    double width = metrics.horizontalAdvance(glyph);
    rain.drawText(QPointF(cell.x - width / 2, cell.y - metrics.height() / 2 + metrics.ascent()),
                  glyph);
  }
  rain.setOpacity(1);
  rain.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  QRadialGradient mask(QPointF(960, 540), DigitalRainFrame::kMaskOuterRadius);
  double inner = DigitalRainFrame::kMaskInnerRadius / DigitalRainFrame::kMaskOuterRadius;
  mask.setColorAt(inner, QColor::fromRgbF(0, 0, 0, DigitalRainFrame::kMaskInnerOpacity));
  mask.setColorAt(1, Qt::black);
  rain.fillRect(layer.rect(), mask);
  rain.end();
  painter.setOpacity(kOpacity);
  painter.drawImage(0, 0, layer);
}

// Shows nothing: the bench has no one to show an alert to.
class NoAlerts : public ErrorAlertPresenter {
 public:
  void present(const PresentedError&, std::function<void()>) override {}
  void withdraw() override {}
};

class NoFileManager : public FileManager {
 public:
  void showItems(const std::vector<std::filesystem::path>&) override {}
};

// The processor time of one repaint of the whole start screen at full HD, in milliseconds.
double startScreenFrameMs(int frames) {
  std::string pattern = (std::filesystem::temp_directory_path() / "rain-bench-XXXXXX").string();
  std::filesystem::path folder = ::mkdtemp(pattern.data());
  double result = 0;
  {
    auto store = std::make_shared<SettingsStore>(folder / "settings.json");
    AppSettings settings(store);
    settings.setAnimatedBackground(true);
    RecentProjects recents(store);
    for (int i = 0; i < 5; ++i) {
      std::string name = "Project " + std::to_string(i);
      recents.add(QString::fromStdString(name),
                  {"/media/crew/MAIN_0" + std::to_string(i) + "/" + name,
                   "/media/crew/BACKUP_0" + std::to_string(i) + "/" + name},
                  dates::now());
    }
    AppModel model(settings, recents);
    NoAlerts alerts;
    NoFileManager files;
    StartViewServices services{files};
    services.alerts = &alerts;
    StartView view(model, StartViewActions{}, services);
    view.resize(1920, 1080);
    QPalette dark = view.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    view.setPalette(dark);
    view.show();
    QCoreApplication::processEvents();
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    result = medianMs(frames, [&](int) {
      QPainter painter(&target);
      view.render(&painter);
    });
  }
  std::filesystem::remove_all(folder);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 150;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);

  DigitalRainPainter cached;
  std::vector<DigitalRainFrame::Cell> cells;
  double ours = medianFrameMs(frames, [&](QPainter& painter, double t) {
    cached.paint(painter, QSizeF(1920, 1080), t, kOpacity, Qt::white);
  });
  double plain =
      medianFrameMs(frames, [&](QPainter& painter, double t) { plainFrame(painter, t, cells); });
  DigitalRainFrame::frame(1920, 1080, 7.9e8, cells);

  double share = ours * 15 / 1000;
  std::printf("glyph rain, full-HD frame (1920 x 1080, about %zu glyphs), median of %d frames\n",
              cells.size(), frames);
  std::printf("  ardentwick (glyph cache):   %7.3f ms a frame = %5.2f %% of one core at 15 fps\n",
              ours, share * 100);
  std::printf("  plain drawText and mask:    %7.3f ms a frame = %5.2f %% of one core at 15 fps\n",
              plain, plain * 15 / 10);
  std::printf("  ratio (ardentwick / plain): %7.3f\n", ours / plain);
  std::printf("  target: under %.1f %% of one core (%.2f ms a frame): %s\n", kBudgetShare * 100,
              kBudgetShare * 1000 / 15, share < kBudgetShare ? "met" : "MISSED");
  double screen = startScreenFrameMs(frames);
  double screenShare = screen * 15 / 1000;
  std::printf("  the whole start screen:      %7.3f ms a frame = %5.2f %% of one core at 15 fps\n",
              screen, screenShare * 100);
  return share < kBudgetShare ? 0 : 1;
}
