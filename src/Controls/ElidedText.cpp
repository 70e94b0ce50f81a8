/*
 * Keeps the full text in a dynamic property of the label and writes a shortened copy into the
 * label itself. set stores the text and applies it; the Relayout filter applies it again on a
 * resize or font change, working from the stored text so that a widened label gets its letters
 * back.
 */
#include "Controls/ElidedText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QObject>

namespace {
const char* const kFullText = "vorlixFullText";

void apply(QLabel* label)
{
    const QString full = label->property(kFullText).toString();
    const int width = label->contentsRect().width();
    // With no width to measure against, the whole text is shown.
    const QString shown = width > 0 ? ElidedText::elide(full, label->fontMetrics(), width) : full;
    label->setText(shown);
    label->setToolTip(shown == full ? QString() : full);
}

class Relayout : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)
            if (auto* label = qobject_cast<QLabel*>(watched))
                apply(label);
        // False lets the label handle the event itself as well.
        return false;
    }
};
} // namespace

namespace ElidedText {

QString elide(const QString& text, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    return metrics.elidedText(text, Qt::ElideRight, width);
}

void set(QLabel* label, const QString& text)
{
    if (!label)
        return;
    label->setProperty(kFullText, text);
    if (!label->findChild<Relayout*>(QString(), Qt::FindDirectChildrenOnly))
        label->installEventFilter(new Relayout(label));
    apply(label);
}

QString fullText(const QLabel* label)
{
    // Empty for a null label or one never passed to set.
    return label ? label->property(kFullText).toString() : QString();
}

} // namespace ElidedText
