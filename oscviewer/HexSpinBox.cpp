#include "HexSpinBox.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

HexSpinBox::HexSpinBox(QWidget* parent) : QSpinBox(parent) {
    setRange(0, 255);
    validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{1,8}")), this);
}

HexSpinBox::~HexSpinBox() {
    delete validator;
}

QValidator::State HexSpinBox::validate(QString& text, int& pos) const {
    // Only the digits are checked while typing; the range bounds the value that results.
    return validator->validate(text, pos);
}

int HexSpinBox::valueFromText(const QString& text) const {
    bool ok = false;
    const int v = text.toInt(&ok, 16);
    return ok ? v : 0;
}

QString HexSpinBox::textFromValue(int value) const {
    return QString::number(value, 16);
}
