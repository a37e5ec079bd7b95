/*
 * Overrides the spin box's validate and fixup so that a typed number above the maximum survives
 * until editing ends and then becomes the maximum.
 */
#include "app/gui/bounded_spin_box.h"

namespace tavrin {

int TBoundedSpinBox::TypedNumber(const QString& text, bool& ok) const {
    QString number = text;
    if (!prefix().isEmpty() && number.startsWith(prefix())) {
        number.remove(0, prefix().size());
    }
    if (!suffix().isEmpty() && number.endsWith(suffix())) {
        number.chop(suffix().size());
    }
    return number.trimmed().toInt(&ok);
}

QValidator::State TBoundedSpinBox::validate(QString& text, int& position) const {
    const QValidator::State state = QSpinBox::validate(text, position);
    if (state != QValidator::Invalid) {
        return state;
    }
    bool ok = false;
    const int number = TypedNumber(text, ok);
    // In a 0 to 10 box with the suffix " s", "15 s" yields 15 and is kept as Intermediate. Qt
    // calls fixup on intermediate text when editing ends, and fixup turns it into "10 s". Any
    // other invalid text stays Invalid.
    return ok && number > maximum() ? QValidator::Intermediate : QValidator::Invalid;
}

void TBoundedSpinBox::fixup(QString& text) const {
    bool ok = false;
    if (TypedNumber(text, ok) > maximum() && ok) {
        text = prefix() + textFromValue(maximum()) + suffix();
        return;
    }
    QSpinBox::fixup(text);
}

}  // namespace tavrin
