// Grabs the window showing a capture file: screenshot <capture> <out.png>.
#include "WaveLens.h"

#include <QApplication>
#include <QPixmap>
#include <QStyleFactory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (argc != 3)
        return 2;
    WaveLens window;
    // The output path is left out: the window gets a command line of two entries, the program name
    // and the capture, which is why the count passed is 2.
    char* args[] = {argv[0], argv[1]};
    prepareWaveLens(window, 2, args);
    window.show();
    QApplication::processEvents();
    return window.grab().save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
