// tarnix-render-icons: renders the buddy icon library (SVG) into the 32 x 32
// bitmaps the program reads. Usage: tarnix-render-icons OUTPUT-FOLDER SVG...
// Each picture becomes OUTPUT-FOLDER/<name>.bmp; pixels that are mostly
// see-through become RGB(254, 0, 254), the colour the program draws
// transparent (the bottom-left pixel's colour).
// With "--png SIZE OUTPUT-FILE SVG" it renders one picture as a SIZE x SIZE
// PNG with its transparency (the program's icon in the hicolor theme).
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <iostream>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc == 5 && QString::fromLatin1(argv[1]) == QStringLiteral("--png")) {
    const int size = QString::fromLatin1(argv[2]).toInt();
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[4]));
    if (size <= 0 || !renderer.isValid()) {
      std::cerr << "need a size and a readable SVG picture: " << argv[2] << ' ' << argv[4] << '\n';
      return 1;
    }
    QImage drawn(size, size, QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    {
      QPainter painter(&drawn);
      painter.setRenderHint(QPainter::Antialiasing);
      renderer.render(&painter);
    }
    const QFileInfo target(QString::fromLocal8Bit(argv[3]));
    if (!QDir().mkpath(target.absolutePath()) || !drawn.save(target.filePath(), "PNG")) {
      std::cerr << "cannot write " << argv[3] << '\n';
      return 1;
    }
    return 0;
  }
  if (argc < 3) {
    std::cerr << "Usage: tarnix-render-icons OUTPUT-FOLDER SVG...\n";
    return 2;
  }
  const QDir output(QString::fromLocal8Bit(argv[1]));
  if (!output.mkpath(".")) {
    std::cerr << "cannot create " << argv[1] << '\n';
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const QString source = QString::fromLocal8Bit(argv[i]);
    QSvgRenderer renderer(source);
    if (!renderer.isValid()) {
      std::cerr << "not a readable SVG picture: " << argv[i] << '\n';
      return 1;
    }
    QImage drawn(32, 32, QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    {
      QPainter painter(&drawn);
      painter.setRenderHint(QPainter::Antialiasing);
      renderer.render(&painter);
    }
    QImage bitmap(32, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const QRgb pixel = drawn.pixel(x, y);
        bitmap.setPixel(x, y,
                        qAlpha(pixel) < 128 ? qRgb(254, 0, 254)
                                            : qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)));
      }
    }
    const QString target = output.filePath(QFileInfo(source).completeBaseName() + ".bmp");
    if (!bitmap.save(target, "BMP")) {
      std::cerr << "cannot write " << target.toStdString() << '\n';
      return 1;
    }
  }
  return 0;
}
