/*
 * Turns a QImage into the bytes of a PNG file, built up in memory. A first pass over the pixels
 * gathers their colours, and its outcome decides between one index byte and three colour bytes a
 * pixel. A second pass feeds the rows one by one to a single zlib stream, whose whole output
 * becomes one IDAT chunk. Both passes must treat a pixel alike, since the second looks up each
 * colour in the index the first has built.
 */
#include "plot/png_writer.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tidewell::plot {

namespace {

// As many as a one-byte index can name, 0 to 255.
constexpr std::size_t kMaxPalette = 256;
constexpr int kCompressionLevel = Z_BEST_SPEED;

// Most significant byte first, as PNG stores its integers: 1600 (0x640) becomes 00 00 06 40.
void AppendBigEndian(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

// A chunk: length, type, data, and the CRC of type and data.
void AppendChunk(std::string& out, const char* type, const std::string& data) {
  AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length, which the CRC leaves out; an offset stays valid when the appends move
  // the string's storage.
  const std::size_t typeAt = out.size();
  out.append(type, 4);
  out += data;
  const auto* crcFrom = reinterpret_cast<const Bytef*>(out.data() + typeAt);
  AppendBigEndian(
      out, static_cast<std::uint32_t>(crc32(0, crcFrom, static_cast<uInt>(out.size() - typeAt))));
}

// The image's colours in the order met, or nothing when there are more than the palette holds.
bool CollectPalette(const QImage& image, std::vector<QRgb>& palette,
                    std::unordered_map<QRgb, std::uint8_t>& index) {
  const int width = image.width();
  const int height = image.height();
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    QRgb last = 0;
    bool known = false;
    for (int x = 0; x < width; ++x) {
      // Alpha is forced to opaque, so that pixels differing in that byte alone share one entry.
      const QRgb color = row[x] | 0xFF000000u;
      if (known && color == last) continue;
      last = color;
      known = true;
      if (index.count(color) != 0) continue;
      // Tested only for a colour not yet met: 256 colours pass, the 257th ends the search and
      // leaves both containers partly filled.
      if (palette.size() == kMaxPalette) return false;
      index.emplace(color, static_cast<std::uint8_t>(palette.size()));
      palette.push_back(color);
    }
  }
  return true;
}

}  // namespace

std::string EncodePng(const QImage& source) {
  // Both formats hold a pixel in 32 bits, which lets the scan lines be read as QRgb.
  const QImage image =
      source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
          ? source
          : source.convertToFormat(QImage::Format_RGB32);
  const auto width = static_cast<std::size_t>(image.width());
  std::vector<QRgb> palette;
  std::unordered_map<QRgb, std::uint8_t> index;
  const bool indexed = CollectPalette(image, palette, index);

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  AppendBigEndian(header, static_cast<std::uint32_t>(image.width()));
  AppendBigEndian(header, static_cast<std::uint32_t>(image.height()));
  // Bit depth 8; colour type 3 (palette) or 2 (RGB); deflate, no filter method, no interlace.
  header += std::string{8, static_cast<char>(indexed ? 3 : 2), 0, 0, 0};
  AppendChunk(out, "IHDR", header);
  if (indexed) {
    std::string entries;
    for (QRgb color : palette) {
      entries += static_cast<char>(qRed(color));
      entries += static_cast<char>(qGreen(color));
      entries += static_cast<char>(qBlue(color));
    }
    AppendChunk(out, "PLTE", entries);
  }

  z_stream stream{};
  if (deflateInit(&stream, kCompressionLevel) != Z_OK) return {};
  std::string compressed;
  // A filter byte, then the pixels: at a width of 1600, 1601 bytes with a palette and 4801
  // without.
  std::vector<Bytef> row(1 + width * (indexed ? 1 : 3));
  std::array<Bytef, 64 * 1024> buffer;
  // Room left in the buffer shows that deflate has taken the whole row; with Z_FINISH it is called
  // on until the stream ends.
  const auto pump = [&](int flush) {
    int result = Z_OK;
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      result = deflate(&stream, flush);
      compressed.append(reinterpret_cast<const char*>(buffer.data()),
                        buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result == Z_OK));
    return result;
  };
  bool failed = false;
  const int height = image.height();
  for (int y = 0; y < height && !failed; ++y) {
    const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    row[0] = 0;  // no filter: a plot's flat runs compress well as they stand
    Bytef* at = row.data() + 1;
    if (indexed) {
      QRgb last = pixels[0] | 0xFF000000u;
      Bytef lastIndex = index.at(last);
      for (std::size_t x = 0; x < width; ++x) {
        const QRgb color = pixels[x] | 0xFF000000u;
        if (color != last) {
          last = color;
          lastIndex = index.at(color);
        }
        *at++ = lastIndex;
      }
    } else {
      for (std::size_t x = 0; x < width; ++x) {
        *at++ = static_cast<Bytef>(qRed(pixels[x]));
        *at++ = static_cast<Bytef>(qGreen(pixels[x]));
        *at++ = static_cast<Bytef>(qBlue(pixels[x]));
      }
    }
    stream.next_in = row.data();
    stream.avail_in = static_cast<uInt>(row.size());
    // Z_BUF_ERROR is no failure here: it comes when the call before filled the buffer exactly and
    // nothing is left to do.
    failed = pump(Z_NO_FLUSH) == Z_STREAM_ERROR;
  }
  failed = failed || pump(Z_FINISH) != Z_STREAM_END;
  // Reached after a failure too, so that zlib's memory is freed either way.
  deflateEnd(&stream);
  if (failed) return {};
  AppendChunk(out, "IDAT", compressed);
  AppendChunk(out, "IEND", {});
  return out;
}

}  // namespace tidewell::plot
