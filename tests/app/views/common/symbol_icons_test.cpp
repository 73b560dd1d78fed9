/*
 * Renders symbols to pixmaps and checks size, colour and transparency pixel by pixel, then that an
 * unknown name gives a null pixmap and that the application icon has a picture.
 */
#include "app/views/common/symbol_icons.h"

#include <gtest/gtest.h>

#include <QImage>

namespace ardentwick {
namespace {

TEST(SymbolIcons, ASymbolIsDrawnInTheGivenColourAtTheScreensPixelRatio) {
  for (const char* name : {"folder.fill", "folder", "plus"}) {
    SCOPED_TRACE(name);
    QPixmap pixmap =
        SymbolIcons::pixmap(QString::fromLatin1(name), QSize(22, 22), QColor(200, 30, 40), 2.0);
    ASSERT_FALSE(pixmap.isNull());
    // 22 logical pixels at a ratio of 2.0 make 44 device pixels.
    EXPECT_EQ(pixmap.size(), QSize(44, 44));
    EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(22, 22));
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        QColor pixel = image.pixelColor(x, y);
        // Partly transparent edge pixels can carry rounded colour values, so only opaque ones are
        // compared exactly.
        if (pixel.alpha() != 255) continue;
        ++inked;
        EXPECT_EQ(pixel.rgb(), QColor(200, 30, 40).rgb());
      }
    }
    // Without this, a blank pixmap would pass the colour check.
    EXPECT_GT(inked, 20);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // the shape, not a filled square
  }
  EXPECT_TRUE(
      SymbolIcons::pixmap(QStringLiteral("no.such.symbol"), QSize(22, 22), Qt::red, 1).isNull());
  EXPECT_FALSE(SymbolIcons::applicationIcon().pixmap(QSize(128, 128)).isNull());
}

}  // namespace
}  // namespace ardentwick
