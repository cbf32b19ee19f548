#include "WaveLens.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Fusion stands in for the Plastique style of older Qt; the application owns it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    WaveLens window;
    prepareWaveLens(window, argc, argv);
    window.show();
    return app.exec();
}
