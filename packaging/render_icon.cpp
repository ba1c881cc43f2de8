// Renders the application icon's SVG as PNG files of the sizes given:
//   halden_render_icon ICON.svg OUT_DIR NAME SIZE...
// writes OUT_DIR/<SIZE>x<SIZE>/NAME.png for each size.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>

// Returns 2 for bad arguments, 1 for an unreadable SVG or a failed write. Sizes are checked as the
// loop reaches them, so with "16 0" the 16 pixel file is already written when the 0 is refused.
int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: halden_render_icon ICON.svg OUT_DIR NAME SIZE...\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "cannot read %s as SVG\n", argv[1]);
        return 1;
    }
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        // The upper bound keeps the image at 64 MiB or less (4096 x 4096 x 4 bytes).
        if (!ok || size < 1 || size > 4096) {
            std::fprintf(stderr, "not an icon size: %s\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, and the SVG need not cover them all.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        // Painting must be finished before the image is saved.
        painter.end();
        // Both %2 marks take the size: "out" and 48 give "out/48x48".
        const QString dir = QStringLiteral("%1/%2x%2").arg(outDir).arg(size);
        if (!QDir().mkpath(dir) || !image.save(dir + u'/' + name + QStringLiteral(".png"))) {
            std::fprintf(stderr, "cannot write the %dx%d icon under %s\n", size, size, argv[2]);
            return 1;
        }
    }
    return 0;
}
