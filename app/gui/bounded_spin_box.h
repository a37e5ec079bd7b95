// A number box that keeps a number typed past its largest value, where a
// plain spin box drops the digit that overshoots ("15" in a box of 0 to 10 s
// would silently stay 1): when editing ends it shows its largest value.
#pragma once

#include <QSpinBox>

namespace tavrin {

class TBoundedSpinBox : public QSpinBox {
    Q_OBJECT

public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString& text, int& position) const override;
    void fixup(QString& text) const override;

private:
    // The whole number typed between the prefix and the suffix; ok is false
    // when there is none.
    int TypedNumber(const QString& text, bool& ok) const;
};

}  // namespace tavrin
