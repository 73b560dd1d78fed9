#include <QApplication>
#include <QMainWindow>

// The entry point: for now an empty main window; the shell builds the real one.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ardentwick"));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Ardentwick"));
  window.resize(1100, 720);
  window.show();
  return QApplication::exec();
}
