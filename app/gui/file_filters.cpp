/*
 * Turns the program's "Name|p1;p2;...|Name|..." filter strings into Qt name filters and matches
 * file names against them without regard to case. DialogNameFilters writes the "Name (p1 p2)" form
 * that PatternsOf later reads back, so the two must agree on the parentheses and the space
 * separator.
 */
#include "app/gui/file_filters.h"

#include <QRegularExpression>

namespace tavrin {

namespace {

// The patterns inside "Name (p1 p2 ...)".
QStringList PatternsOf(const QString& nameFilter) {
    // The last parentheses are taken, so brackets inside the name itself do not hide the pattern
    // list; without a matching pair the filter yields no patterns.
    const qsizetype open = nameFilter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = nameFilter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open) {
        return {};
    }
    return nameFilter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}  // namespace

QStringList DialogNameFilters(std::string_view filter) {
    const QStringList parts =
        QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size()))
            .split(QLatin1Char('|'));
    QStringList nameFilters;
    // Parts come in name/pattern pairs, and an unpaired last part is dropped by the i + 1 bound.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString lower = pattern.toLower();
            // Duplicates are compared after lower-casing: the audio filter lists *.OGG twice but
            // shows *.ogg once.
            if (!patterns.contains(lower)) {
                patterns << lower;
            }
        }
        nameFilters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                           QLatin1Char(')');
    }
    return nameFilters;
}

bool MatchesNameFilters(const QString& fileName, const QStringList& nameFilters) {
    for (const QString& nameFilter : nameFilters) {
        for (const QString& pattern : PatternsOf(nameFilter)) {
            // The converted wildcard is anchored to the whole name, so "*.mp4" matches "clip.MP4"
            // under the case-insensitive option but not "clip.mp4.part".
            const QRegularExpression expression(
                QRegularExpression::wildcardToRegularExpression(pattern),
                QRegularExpression::CaseInsensitiveOption);
            if (expression.match(fileName).hasMatch()) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace tavrin
