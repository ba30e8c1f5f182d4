#pragma once
// JPEG files of one colour, or graded, written by Qt's own image writer,
// for photos and liveview frames whose pixels the tests know. Needs the application
// object (Qt's image plug-ins).

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <cstdint>
#include <vector>

namespace display_test {

inline std::vector<uint8_t> solid_jpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b, int quality = 95) {
  QImage image(width, height, QImage::Format_RGB888);
  image.fill(QColor(r, g, b));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", quality);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A JPEG of many colours: red across, green down, blue in bands, so its
// histogram has many bins.
inline std::vector<uint8_t> graded_jpeg(int width, int height, int quality = 90) {
  QImage image(width, height, QImage::Format_RGB888);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x / 7 + y / 5) % 256));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", quality);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace display_test
