#pragma once

#include <QSpinBox>

class QRegularExpressionValidator;

// A spin box that shows and takes its value in hexadecimal.
class HexSpinBox : public QSpinBox {
    Q_OBJECT

public:
    explicit HexSpinBox(QWidget* parent = nullptr);
    ~HexSpinBox() override;

protected:
    QValidator::State validate(QString& text, int& pos) const override;
    int valueFromText(const QString& text) const override;
    QString textFromValue(int value) const override;

private:
    QRegularExpressionValidator* validator;
};
