#pragma once

#include <QString>

class QFontMetrics;
class QLabel;

// Names that do not fit their label end in "…" instead of being cut mid-letter; the whole
// name is the label's tooltip then. The label re-elides whenever its width changes.
namespace ElidedText {
QString elide(const QString& text, const QFontMetrics& metrics, int width);
void set(QLabel* label, const QString& text);
QString fullText(const QLabel* label);
} // namespace ElidedText
