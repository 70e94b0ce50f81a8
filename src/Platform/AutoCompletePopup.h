#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class QLineEdit;
class QListWidget;

// A small suggestion list under a text field. Each suggestion has a title to show; what a
// pick does (fill in a value, start something) is the owner's business.
class AutoCompletePopup : public QFrame
{
    Q_OBJECT
public:
    explicit AutoCompletePopup(QWidget* parent = nullptr);

    void attachToTextField(QLineEdit* field);
    void setSuggestionTitles(const std::vector<QString>& titles);
    std::vector<QString> suggestionTitles() const;
    // Called with the index of the picked suggestion.
    void setPickHandler(std::function<void(int index)> handler) { pickHandler_ = std::move(handler); }

    // Shows under the field (nothing when there is no suggestion); close() hides it.
    void showPopup();
    void pick(int index);

protected:
    // Escape in the field closes the list, as any suggestion list does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QLineEdit> field_;
    QListWidget* list_ = nullptr;
    std::function<void(int)> pickHandler_;
};
