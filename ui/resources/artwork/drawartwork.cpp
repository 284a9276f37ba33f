// Draws every picture of the program's resources into the folder given as the only
// argument: page backgrounds, title-bar glyphs, the logo, check boxes, transfer row
// badges, album tiles and the tray icon. Run at build time, so the pictures are
// made again from this file by anyone; nothing here is copied from elsewhere.

#include <QByteArray>
#include <QColor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <cstdio>

namespace {

// Colours shared by several of the drawing functions below; colours that appear only inside one
// function are written there.
const QColor blue(0x3C, 0x92, 0xE7);
const QColor deepBlue(0x1F, 0x6F, 0xC9);
const QColor green(0x3E, 0xC2, 0x34);
const QColor orange(0xED, 0x96, 0x64);
const QColor pageGrey(0xF7, 0xF7, 0xF7);
const QColor bandGrey(0xEC, 0xEC, 0xEE);
const QColor edgeGrey(0xD2, 0xD2, 0xD2);

// Set once by main before any drawing; save and trayIcon join file names onto it.
QString outDir;
// Set by any write that fails and never cleared, so one failure makes main return 1 while the
// remaining pictures are still written.
bool failed = false;

// A new QImage holds uninitialised memory, so the fill is needed: every pixel left unpainted, such
// as the margin around a card, stays transparent.
QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// name is a file name inside outDir; a failed write is reported on stderr and remembered, but the
// run goes on.
void save(const QImage &image, const QString &name)
{
    const QString path = QDir(outDir).filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        failed = true;
    }
}

// The service's cloud: three round puffs on a flat base, fitted into rect.
QPainterPath cloud(const QRectF &r)
{
    // Every coordinate is a fraction of r, so one shape serves every size; for r of 124 by 80 at
    // (104.5, 88) the first puff starts at y 88 + 0.42 × 80 = 121.6 and measures 49.6 by 46.4.
    const qreal w = r.width(), h = r.height();
    QPainterPath path;
    path.setFillRule(Qt::WindingFill); // the puffs overlap: their union, no holes
    path.addEllipse(QRectF(r.left() + 0.00 * w, r.top() + 0.42 * h, 0.40 * w, 0.58 * h));
    path.addEllipse(QRectF(r.left() + 0.20 * w, r.top() + 0.05 * h, 0.50 * w, 0.78 * h));
    path.addEllipse(QRectF(r.left() + 0.55 * w, r.top() + 0.30 * h, 0.45 * w, 0.70 * h));
    path.addRoundedRect(QRectF(r.left() + 0.18 * w, r.top() + 0.55 * h, 0.66 * w, 0.45 * h), 0.1 * h, 0.1 * h);
    // simplified() turns the overlapping subpaths into a single outline of their union.
    return path.simplified();
}

// A rounded card inset by margin, the transparent border around it left as is.
QPainterPath card(int w, int h, qreal margin, qreal radius)
{
    QPainterPath path;
    // The margin is taken off both sides: card(333, 593, 4, 6) gives a 325 by 585 rectangle at (4,
    // 4).
    path.addRoundedRect(QRectF(margin, margin, w - 2 * margin, h - 2 * margin), radius, radius);
    return path;
}

// Four strokes of the outline, 6, 4.5, 3 and 1.5 wide, each at alpha 10; they overlap most near
// the edge, so the shadow darkens towards it and reaches at most 3 pixels outward, inside a margin
// of 3 or 4. Callers draw it before clipping, or the outer half would be cut away; the later fill
// covers the inner half.
void drawSoftShadow(QPainter &p, const QPainterPath &shape)
{
    for (int i = 4; i >= 1; --i) {
        QPen pen(QColor(0, 0, 0, 10));
        pen.setWidthF(i * 1.5);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
}

void signInBackground()
{
    const int w = 333, h = 593;
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = card(w, h, 4, 6);
    drawSoftShadow(p, shape);
    // Clipping to the card lets the full-width fills below take its rounded corners and leaves the
    // shadow in the margin untouched.
    p.setClipPath(shape);
    p.fillRect(image.rect(), pageGrey);
    // The gradient spans exactly the 270-pixel band filled next, so the band runs from the lighter
    // blue at its top to deepBlue at its lower edge.
    QLinearGradient sky(0, 0, 0, 270);
    sky.setColorAt(0, QColor(0x4A, 0xA3, 0xF0));
    sky.setColorAt(1, deepBlue);
    p.fillRect(QRectF(0, 0, w, 270), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    // Centred: 166.5 − 62 = 104.5, and the cloud is 124 wide, so it spans 104.5 to 228.5.
    p.drawPath(cloud(QRectF(w / 2.0 - 62, 88, 124, 80)));
    save(image, QStringLiteral("bg1.png"));
}

void pageBackground()
{
    const int w = 333, h = 593;
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = card(w, h, 4, 6);
    drawSoftShadow(p, shape);
    p.setClipPath(shape);
    p.fillRect(image.rect(), pageGrey);
    // A 40-pixel grey band across the top, with a one-pixel line directly under it at y 40.
    p.fillRect(QRectF(0, 0, w, 40), bandGrey);
    p.fillRect(QRectF(0, 40, w, 1), QColor(0xE2, 0xE2, 0xE4));
    save(image, QStringLiteral("bg2.png"));
}

void dialogBackground()
{
    const int w = 325, h = 195;
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xC8, 0xC8, 0xC8), 1));
    p.setBrush(QColor(0xF2, 0xF2, 0xF2));
    // A rectangle at half-pixel coordinates puts the 1-pixel border on whole pixels; it spans 2.5
    // to 322.5 across, inside the 325-pixel canvas.
    p.drawRoundedRect(QRectF(2.5, 2.5, w - 5, h - 5), 8, 8);
    save(image, QStringLiteral("dialog_bg.png"));
}

enum class Glyph
{
    Minimise,
    Close,
    Back,
};

// The 0.4 opacity applies to every stroke, so a white glyph comes out as 40 % white over whatever
// it is drawn on.
void glyph(Glyph kind, const QColor &colour, const QString &name)
{
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(0.4);
    QPen pen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    switch (kind) {
    case Glyph::Minimise:
        p.drawLine(QPointF(3, 8), QPointF(13, 8));
        break;
    case Glyph::Close:
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
        break;
    case Glyph::Back: {
        // A chevron pointing left: its apex is at (5, 8) and both arms end at x 10.5.
        const QPointF chevron[] = {QPointF(10.5, 2.5), QPointF(5, 8), QPointF(10.5, 13.5)};
        p.drawPolyline(chevron, 3);
        break;
    }
    }
    save(image, name);
}

void aboutLogo()
{
    QImage image = canvas(130, 88);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The ramp runs over the whole 88-pixel height while the cloud fills only 4 to 84, so the
    // shape shows slightly less than the full ramp.
    QLinearGradient fill(0, 0, 0, 88);
    fill.setColorAt(0, QColor(0x5A, 0xAE, 0xF5));
    fill.setColorAt(1, deepBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(cloud(QRectF(5, 4, 120, 80)));
    save(image, QStringLiteral("about_icon.png"));
}

// Three points given as fractions of r; for r = (2, 2, 16, 16) they are (5.52, 10.32), (8.72,
// 13.52) and (14.48, 6.8).
void tick(QPainter &p, const QRectF &r, const QColor &colour, qreal width)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF points[] = {QPointF(r.left() + 0.22 * r.width(), r.top() + 0.52 * r.height()),
                              QPointF(r.left() + 0.42 * r.width(), r.top() + 0.72 * r.height()),
                              QPointF(r.left() + 0.78 * r.width(), r.top() + 0.30 * r.height())};
    p.drawPolyline(points, 3);
}

void checkBox(bool checked, const QString &state)
{
    // The defaults are the normal look, used for an empty state and for any state string not
    // tested below.
    QColor face = Qt::white, border(0xC6, 0xC6, 0xC6), mark = green;
    if (state == QLatin1String("hover")) {
        border = orange;
    } else if (state == QLatin1String("pressed")) {
        face = QColor(0xE4, 0xE4, 0xE4);
        border = QColor(0xAD, 0xAD, 0xAD);
    } else if (state == QLatin1String("disabled")) {
        face = QColor(0xF6, 0xF6, 0xF6);
        border = QColor(0xDE, 0xDE, 0xDE);
        mark = QColor(0x9A, 0xDC, 0x95);
    }
    QImage image = canvas(20, 20);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border, 1));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(1.5, 1.5, 17, 17), 3.5, 3.5);
    if (checked)
        tick(p, QRectF(2, 2, 16, 16), mark, 2.2);
    // For example, checked with state "hover" gives checkbox_checked_hover.png; an empty state
    // gives checkbox_checked.png.
    QString name = checked ? QStringLiteral("checkbox_checked") : QStringLiteral("checkbox_unchecked");
    if (!state.isEmpty())
        name += QLatin1Char('_') + state;
    save(image, name + QStringLiteral(".png"));
}

void directionBadge(bool up)
{
    QImage image = canvas(17, 17);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(up ? blue : green);
    p.drawEllipse(QRectF(0.5, 0.5, 16, 16));
    QPen pen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // Up puts the tip at y 4.5 and the wings 3.5 lower, at 8; down mirrors this, with the tip at
    // 12.5 and the wings at 9.
    const qreal tip = up ? 4.5 : 12.5, tail = up ? 12.5 : 4.5, wing = up ? 8 : 9;
    p.drawLine(QPointF(8.5, tip), QPointF(8.5, tail));
    p.drawLine(QPointF(8.5, tip), QPointF(5.2, wing));
    p.drawLine(QPointF(8.5, tip), QPointF(11.8, wing));
    save(image, up ? QStringLiteral("upload_icon.png") : QStringLiteral("download_icon.png"));
}

// A small landscape picture (sun and two hills) inside r.
void pictureMotif(QPainter &p, const QRectF &r, const QColor &ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // Both sides use 0.2 of the width, so the sun stays round even when r is not square.
    p.drawEllipse(QRectF(r.left() + 0.62 * r.width(), r.top() + 0.12 * r.height(), 0.2 * r.width(),
                         0.2 * r.width()));
    // A closed outline from the bottom-left corner over two peaks to the bottom-right corner,
    // closed along the bottom edge.
    QPainterPath hills;
    hills.moveTo(r.left(), r.bottom());
    hills.lineTo(r.left() + 0.35 * r.width(), r.top() + 0.42 * r.height());
    hills.lineTo(r.left() + 0.58 * r.width(), r.top() + 0.72 * r.height());
    hills.lineTo(r.left() + 0.72 * r.width(), r.top() + 0.56 * r.height());
    hills.lineTo(r.right(), r.bottom());
    hills.closeSubpath();
    p.drawPath(hills);
}

void photoIcon()
{
    QImage image = canvas(50, 50);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2B, 0xB3, 0xA6));
    p.drawRoundedRect(QRectF(3, 3, 44, 44), 6, 6);
    pictureMotif(p, QRectF(11, 12, 28, 26), QColor(255, 255, 255, 230));
    save(image, QStringLiteral("photo_icon.png"));
}

void galleryIcon()
{
    QImage image = canvas(50, 50);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE0, 0x8A, 0x1E));
    QPainterPath back;
    back.moveTo(3, 10);
    back.lineTo(18, 10);
    back.lineTo(22, 14);
    back.lineTo(47, 14);
    back.lineTo(47, 44);
    back.lineTo(3, 44);
    back.closeSubpath();
    // The drawing order matters: the folder's back, then the white print with its motif, then the
    // front flap. The flap spans y 27 to 44 and the print 17 to 39, so the flap hides the print's
    // lower 12 pixels.
    p.drawPath(back);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(10, 17, 30, 22), 2, 2);
    pictureMotif(p, QRectF(13, 20, 24, 17), QColor(0x2B, 0xB3, 0xA6));
    p.setBrush(QColor(0xF5, 0xA6, 0x23));
    p.drawRoundedRect(QRectF(3, 27, 44, 17), 3, 3);
    save(image, QStringLiteral("gallery_icon.png"));
}

void selectedMark()
{
    QImage image = canvas(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(QColor(0xF0, 0x86, 0x3C));
    p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
    tick(p, QRectF(4, 4, 24, 24), Qt::white, 3);
    save(image, QStringLiteral("checked.png"));
}

void albumTile()
{
    QImage image = canvas(110, 116);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = card(110, 116, 3, 5);
    drawSoftShadow(p, shape);
    p.setPen(QPen(QColor(0xE4, 0xE4, 0xE4), 1));
    p.setBrush(Qt::white);
    // The white fill covers the inner half of the shadow strokes, and the light border is drawn on
    // the card's edge.
    p.drawPath(shape);
    save(image, QStringLiteral("item_bg.png"));
}

void previewFrame()
{
    QImage image = canvas(130, 138);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Two cards peeking out above the preview, like a small stack of prints.
    const QRectF front(4.5, 14.5, 121, 119);
    // Drawn back to front, so the white front card (i = 0) comes last. For i = 2 the rectangle
    // loses 12 pixels on each side and moves up 10, spanning (16.5, 4.5) to (113.5, 123.5), filled
    // 16 steps darker than 0xF2.
    for (int i = 2; i >= 0; --i) {
        p.setPen(QPen(edgeGrey, 1));
        p.setBrush(i == 0 ? QColor(Qt::white) : QColor(0xF2 - 8 * i, 0xF2 - 8 * i, 0xF2 - 8 * i));
        p.drawRoundedRect(front.adjusted(6 * i, -5 * i, -6 * i, -5 * i), 4, 4);
    }
    save(image, QStringLiteral("gallery_bg.png"));
}

QImage trayImage(int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QLinearGradient fill(0, 0, 0, size);
    fill.setColorAt(0, QColor(0x4A, 0xA3, 0xF0));
    fill.setColorAt(1, deepBlue);
    p.setBrush(fill);
    // Corner radius is 20 % of the side, 12.8 for 64.
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.2, size * 0.2);
    p.setBrush(Qt::white);
    p.drawPath(cloud(QRectF(size * 0.14, size * 0.24, size * 0.72, size * 0.5)));
    // Converted to straight ARGB32, so the channels that pixel() returns in trayIcon are not
    // premultiplied.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A Windows icon file holding 32-bit images (BGRA rows bottom-up plus an empty
// AND mask), one entry per size.
void trayIcon()
{
    // The order of the sizes fixes the order of the directory entries and of the image data.
    const QList<int> sizes = {64, 16};
    QByteArray images;
    QList<QByteArray> entries;
    for (int size : sizes) {
        const QImage image = trayImage(size);
        QByteArray data;
        QDataStream out(&data, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        // Each row of the 1-bit mask is padded to 32 bits: 64 pixels take 8 bytes and 16 pixels
        // take 4.
        const int maskRow = ((size + 31) / 32) * 4;
        // The 40-byte bitmap header. Its height is doubled because it counts the colour rows and
        // the mask rows together; then come one plane, 32 bits, no compression and the data size,
        // 64 × 64 × 4 + 8 × 64 = 16896 for size 64.
        out << quint32(40) << qint32(size) << qint32(size * 2) << quint16(1) << quint16(32) << quint32(0)
            << quint32(size * size * 4 + maskRow * size) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
        for (int y = size - 1; y >= 0; --y) {
            for (int x = 0; x < size; ++x) {
                const QRgb px = image.pixel(x, y);
                out << quint8(qBlue(px)) << quint8(qGreen(px)) << quint8(qRed(px)) << quint8(qAlpha(px));
            }
        }
        // An all-zero mask leaves transparency to the alpha channel alone.
        for (int i = 0; i < maskRow * size; ++i)
            out << quint8(0);
        entries.append(data);
    }
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // Icon header: a reserved zero, type 1 for an icon, then the number of images.
    out << quint16(0) << quint16(1) << quint16(sizes.size());
    // The first image follows the 6-byte header and the 16-byte entries: 6 + 2 × 16 = 38. The 64
    // entry is 40 + 16896 = 16936 bytes, so the 16 image starts at 16974.
    quint32 offset = 6 + 16 * sizes.size();
    for (int i = 0; i < sizes.size(); ++i) {
        // Width and height each take one byte, which 64 and 16 fit; the colour count and the
        // reserved byte are zero.
        out << quint8(sizes[i]) << quint8(sizes[i]) << quint8(0) << quint8(0) << quint16(1) << quint16(32)
            << quint32(entries[i].size()) << quint32(offset);
        offset += entries[i].size();
    }
    for (const QByteArray &entry : entries)
        file.append(entry);
    QFile ico(QDir(outDir).filePath(QStringLiteral("main_icon.ico")));
    // A short write counts as a failure too.
    if (!ico.open(QIODevice::WriteOnly) || ico.write(file) != file.size()) {
        std::fprintf(stderr, "cannot write main_icon.ico\n");
        failed = true;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object is made before anything is drawn. A wrong argument count exits with
    // 2, apart from the 1 that a failed write gives.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    // The result of mkpath is not checked; a folder that cannot be made shows up as failed writes.
    QDir().mkpath(outDir);

    signInBackground();
    pageBackground();
    dialogBackground();
    glyph(Glyph::Minimise, Qt::white, QStringLiteral("mini_1.png"));
    glyph(Glyph::Close, Qt::white, QStringLiteral("close_1.png"));
    glyph(Glyph::Minimise, Qt::black, QStringLiteral("mini_2.png"));
    glyph(Glyph::Close, Qt::black, QStringLiteral("close_2.png"));
    glyph(Glyph::Back, Qt::black, QStringLiteral("back_1.png"));
    aboutLogo();
    // Eight check boxes: checked and unchecked, each in the normal, hover, pressed and disabled
    // looks.
    for (bool checked : {true, false}) {
        for (const char *state : {"", "hover", "pressed", "disabled"})
            checkBox(checked, QString::fromLatin1(state));
    }
    directionBadge(true);
    directionBadge(false);
    photoIcon();
    galleryIcon();
    selectedMark();
    albumTile();
    previewFrame();
    trayIcon();
    return failed ? 1 : 0;
}
