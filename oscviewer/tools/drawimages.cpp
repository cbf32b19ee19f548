// Draws the viewer's resource images: drawimages <folder>. Run once; the PNGs are committed.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <cmath>

namespace {

QImage blank(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so it must be cleared before anything is drawn.
    image.fill(Qt::transparent);
    return image;
}

// A burst that swells and fades: the outline of a recorded tone.
QPainterPath waveform(double left, double right, double middle, double amplitude, int cycles) {
    QPainterPath path;
    const int steps = 200;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        // Zero at both ends and 1 in the middle, so the tone starts and ends on the centre line.
        const double envelope = std::sin(t * M_PI);
        // Subtracted because y grows downwards in an image; a positive swing then points up.
        const double y = middle - amplitude * envelope * std::sin(t * cycles * 2 * M_PI);
        const double x = left + t * (right - left);
        if (i == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    return path;
}

QImage drawWaveLens() {
    QImage image = blank(32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // One closed outline: the upper edge from left to right, then the lower edge from right to
    // left. Running the second loop backwards keeps the outline from crossing itself.
    QPainterPath envelope;
    const int steps = 64;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        // The second factor swings between 0.1 and 1 and makes three bulges, at t = 0.1, 0.5 and
        // 0.9. The middle one reaches the full 13 pixels, from y = 3 to y = 29.
        const double half = 13.0 * std::sin(t * M_PI) * (0.55 + 0.45 * std::sin(t * 5 * M_PI));
        const double x = 2 + 28 * t;
        if (i == 0)
            envelope.moveTo(x, 16 - std::abs(half));
        else
            envelope.lineTo(x, 16 - std::abs(half));
    }
    for (int i = steps; i >= 0; --i) {
        const double t = static_cast<double>(i) / steps;
        // Must stay the same formula as in the first loop, or the two halves no longer mirror each
        // other.
        const double half = 13.0 * std::sin(t * M_PI) * (0.55 + 0.45 * std::sin(t * 5 * M_PI));
        envelope.lineTo(2 + 28 * t, 16 + std::abs(half));
    }
    envelope.closeSubpath();
    p.setPen(QPen(QColor(0x00, 0x70, 0x00), 1.2));
    p.setBrush(QColor(0x30, 0xC0, 0x30));
    p.drawPath(envelope);
    // Drawn last so that the centre line lies on top of the filled shape.
    p.setPen(QPen(QColor(0x00, 0x50, 0x00), 1.0));
    p.drawLine(QPointF(2, 16), QPointF(30, 16));
    return image;
}

QImage drawAdcWindow() {
    QImage image = blank(32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The steps apply to a point from last to first: the centre moves to the origin, the drawing
    // is sheared and rotated there, then moved back. The point (16, 16) therefore stays in place.
    p.setTransform(QTransform().translate(16, 16).rotate(-25).shear(0.25, 0).translate(-16, -16));
    // Pins on both long sides of a dual in-line package.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x90, 0x90, 0x90));
    // Six pins on each side, from x = 7.5 to 25.1, within the body's 5.5 to 26.5. The body is
    // painted afterwards and covers their inner ends.
    for (int i = 0; i < 6; ++i) {
        const double x = 7.5 + i * 3.2;
        p.drawRect(QRectF(x, 8.0, 1.6, 3.0));
        p.drawRect(QRectF(x, 21.0, 1.6, 3.0));
    }
    p.setBrush(QColor(0x10, 0x10, 0x10));
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 0.8));
    p.drawRoundedRect(QRectF(5.5, 10.5, 21, 11), 1.2, 1.2);
    p.setBrush(QColor(0x40, 0x40, 0x40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(6.8, 14.5, 3, 3)); // the notch by pin 1
    return image;
}

QImage drawThreshold() {
    QImage image = blank(32);
    QPainter p(&image);
    p.fillRect(QRect(1, 6, 30, 20), Qt::white);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x00, 0x90, 0x00), 1.5));
    // The amplitude of 8.5 keeps the curve between y = 7.5 and 24.5, clear of the threshold lines
    // at 5 and 26.
    p.drawPath(waveform(2, 30, 16, 8.5, 4));
    // Without smoothing, the horizontal lines keep hard edges and one plain colour.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(0x90, 0x00, 0x00), 2));
    p.drawLine(0, 5, 31, 5);
    p.drawLine(0, 26, 31, 26);
    return image;
}

QImage drawOpen() {
    QImage image = blank(48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor edge(0x8A, 0x6A, 0x30);
    // Back of the folder with its tab.
    QPainterPath back;
    back.moveTo(4, 10);
    back.lineTo(16, 10);
    back.lineTo(19, 14);
    back.lineTo(40, 14);
    back.lineTo(40, 40);
    back.lineTo(4, 40);
    back.closeSubpath();
    p.setPen(QPen(edge, 1));
    p.setBrush(QColor(0xD8, 0xBE, 0x86));
    p.drawPath(back);
    // Pages standing in it.
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0x90, 0x90, 0x90), 1));
    p.drawRect(QRectF(10, 7, 24, 26));
    p.drawRect(QRectF(13, 5, 24, 26));
    p.setPen(QPen(QColor(0xB0, 0xB0, 0xC0), 1));
    // Lines at y = 10, 14, 18, 22 and 26; the front flap starts at 22 and hides the lowest ones.
    for (int i = 0; i < 5; ++i)
        p.drawLine(QPointF(16, 10 + i * 4), QPointF(34, 10 + i * 4));
    // Front flap, opened towards the viewer.
    QPainterPath front;
    front.moveTo(2, 22);
    front.lineTo(36, 22);
    front.lineTo(45, 22);
    front.lineTo(39, 41);
    front.lineTo(4, 41);
    front.closeSubpath();
    p.setPen(QPen(edge, 1));
    p.setBrush(QColor(0xF0, 0xDC, 0xA8));
    p.drawPath(front);
    return image;
}

// The executable's icon: the same waveform, flat colours only, for a 16-colour icon.
QImage drawIcon() {
    QImage image = blank(32);
    // Antialiasing stays off here: blended edge pixels would add colours, and saveIcon() gives up
    // beyond 16.
    QPainter p(&image);
    p.setPen(QPen(QColor(0x00, 0x80, 0x00), 2));
    p.drawPath(waveform(2, 30, 16, 12, 5));
    return image;
}

// A 32 x 32 icon of 16 colours (4 bits per pixel, a 1-bit transparency mask), as a Windows .ico file.
bool saveIcon(const QImage& source, const QString& path) {
    // The loops and the header assume a source of 32 x 32 pixels. The result is false if the
    // colours do not fit or the file cannot be written in full.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    // Entry 0 is black and also serves transparent pixels, which need a black colour value next to
    // their mask bit to let the background through.
    QList<QRgb> palette{qRgb(0, 0, 0)};
    QByteArray pixels;
    QByteArray mask;
    for (int y = 31; y >= 0; --y) { // bottom-up rows
        unsigned char maskByte = 0;
        for (int x = 0; x < 32; ++x) {
            const QRgb c = image.pixel(x, y);
            int index = 0;
            // The mask has one bit, so alpha is cut at half: 128 and above is opaque, anything
            // less is transparent.
            if (qAlpha(c) >= 128) {
                const QRgb opaque = qRgb(qRed(c), qGreen(c), qBlue(c));
                index = static_cast<int>(palette.indexOf(opaque));
                if (index < 0) {
                    // A seventeenth colour has no index in 4 bits. Nothing has been written to
                    // disk at this point.
                    if (palette.size() == 16)
                        return false;
                    palette.append(opaque);
                    index = static_cast<int>(palette.size() - 1);
                }
            } else {
                // The leftmost pixel takes the highest bit, and a set bit means transparent: x =
                // 10 sets 0x80 >> 2 = 0x20 in the second byte of the row.
                maskByte |= static_cast<unsigned char>(0x80 >> (x % 8));
            }
            // Two pixels share a byte, the left one in the high half: indexes 1 and 2 give 0x12. A
            // row takes 16 bytes here and 4 in the mask, both multiples of four, so no padding is
            // needed.
            if (x % 2 == 0)
                pixels.append(static_cast<char>(index << 4));
            else
                pixels.back() = static_cast<char>(pixels.back() | index);
            if (x % 8 == 7) {
                mask.append(static_cast<char>(maskByte));
                maskByte = 0;
            }
        }
    }
    // The header announces 16 entries, so the unused ones must be present or the pixels would
    // start too early.
    while (palette.size() < 16)
        palette.append(qRgb(0, 0, 0));
    QByteArray file;
    // Numbers are stored low byte first, whatever the byte order of the machine.
    auto u16 = [&](int v) {
        file.append(static_cast<char>(v & 0xFF));
        file.append(static_cast<char>((v >> 8) & 0xFF));
    };
    auto u32 = [&](qint64 v) {
        u16(static_cast<int>(v & 0xFFFF));
        u16(static_cast<int>((v >> 16) & 0xFFFF));
    };
    // The header, the colour table, the pixels and the mask: 40 + 64 + 512 + 128 = 744 bytes.
    const int imageSize = 40 + 16 * 4 + static_cast<int>(pixels.size() + mask.size());
    u16(0), u16(1), u16(1); // icon directory, one image
    file.append(char(32)), file.append(char(32)), file.append(char(16)), file.append(char(0));
    // The image starts at byte 22, after the 6-byte directory and its single 16-byte entry.
    u16(1), u16(4), u32(imageSize), u32(6 + 16); // planes, bits, size, offset
    u32(40), u32(32), u32(64), u16(1), u16(4), u32(0), u32(pixels.size() + mask.size()), u32(0), u32(0),
        u32(16), u32(0); // bitmap header (height counts the mask)
    // Colour table entries are stored as blue, green, red and a zero byte.
    for (QRgb c : palette)
        file.append(static_cast<char>(qBlue(c))), file.append(static_cast<char>(qGreen(c))),
            file.append(static_cast<char>(qRed(c))), file.append(char(0));
    file.append(pixels);
    file.append(mask);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
}

bool save(const QImage& image, const QString& path) {
    // Quality 100 writes the PNG without compression.
    return image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG", 100);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Exit code 2 means wrong arguments; 1 means that an image could not be drawn or saved.
    if (argc != 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // The chain stops at the first failure, so later images are not written. The folder must
    // already exist, and the icon goes two levels above it.
    const bool ok =
        save(drawWaveLens(), folder + "/WaveLens.png") && save(drawAdcWindow(), folder + "/adc_window.png") &&
        save(drawThreshold(), folder + "/threshold.png") && save(drawOpen(), folder + "/open.png") &&
        saveIcon(drawIcon(), folder + "/../../WaveLens.ico");
    return ok ? 0 : 1;
}
