// vexil-icon-render SOURCE.svg OUTDIR
// Renders the icon's vector source at every size the macOS icon holds:
// OUTDIR/icon_NxN.png and OUTDIR/icon_NxN@2x.png (twice N pixels) for N of
// 16, 32, 128, 256 and 512, which vexil-icns then packs.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fputs("usage: vexil-icon-render SOURCE.svg OUTDIR\n", stderr);
        return 2;
    }
    // Drawing into images needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer source(QString::fromLocal8Bit(argv[1]));
    if (!source.isValid()) {
        std::fprintf(stderr, "vexil-icon-render: cannot read %s\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "vexil-icon-render: cannot make %s\n", argv[2]);
        return 1;
    }
    for (const int logical : {16, 32, 128, 256, 512}) {
        for (const int scale : {1, 2}) {
            const int pixels = logical * scale;
            QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            source.render(&painter, QRectF(0, 0, pixels, pixels));
            painter.end();
            const QString name = QStringLiteral("icon_%1x%1%2.png").arg(logical).arg(scale == 2 ? QStringLiteral("@2x") : QString());
            if (!image.save(out.filePath(name), "PNG")) {
                std::fprintf(stderr, "vexil-icon-render: cannot write %s\n", qPrintable(out.filePath(name)));
                return 1;
            }
        }
    }
    return 0;
}
