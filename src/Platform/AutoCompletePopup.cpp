/*
 * Shows a list of suggestions below a text field while the keyboard focus stays in that field. The
 * owner attaches the field, sets the titles and then calls showPopup(); a click goes through
 * pick(), which passes the row's index to the owner's handler. An event filter on the field
 * catches Escape, as the popup itself takes no focus.
 */
#include "Platform/AutoCompletePopup.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

AutoCompletePopup::AutoCompletePopup(QWidget* parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    list_ = new QListWidget(this);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setTextElideMode(Qt::ElideRight);
    layout->addWidget(list_);
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { pick(list_->row(item)); });
}

void AutoCompletePopup::attachToTextField(QLineEdit* field)
{
    // Without the removal, the previous field's events would still pass through this popup.
    if (field_)
        field_->removeEventFilter(this);
    field_ = field;
    if (field_)
        field_->installEventFilter(this);
}

bool AutoCompletePopup::eventFilter(QObject* watched, QEvent* event)
{
    // Escape is swallowed only while the list is visible; otherwise it goes on to the field and
    // its dialog.
    if (watched == field_ && event->type() == QEvent::KeyPress && isVisible() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        hide();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void AutoCompletePopup::setSuggestionTitles(const std::vector<QString>& titles)
{
    list_->clear();
    for (const QString& title : titles)
        list_->addItem(title); // plain text items: receiver names are never markup
}

std::vector<QString> AutoCompletePopup::suggestionTitles() const
{
    std::vector<QString> titles;
    for (int i = 0; i < list_->count(); ++i)
        titles.push_back(list_->item(i)->text());
    return titles;
}

void AutoCompletePopup::showPopup()
{
    if (!field_ || list_->count() == 0) {
        hide();
        return;
    }
    const int rowHeight = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : 20;
    // Three rows of 20 pixels give a height of 66. Size and position are computed only here, so
    // call this again after changing the titles.
    resize(field_->width(), rowHeight * list_->count() + 6);
    move(field_->mapToGlobal(QPoint(0, field_->height())));
    show();
    raise();
}

void AutoCompletePopup::pick(int index)
{
    // Hidden before the handler runs, so a handler may show the popup again. An index out of range
    // just closes it.
    hide();
    if (pickHandler_ && index >= 0 && index < list_->count())
        pickHandler_(index);
}
