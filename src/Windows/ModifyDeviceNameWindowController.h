#pragma once

#include "Others/TextFieldExpand/TextFieldExpandOperator.h"
#include "Platform/NotificationCenter.h"

#include <QString>
#include <QWidget>
#include <memory>

class QLabel;
class FlatButton;
class TextFieldExpand;
namespace Ui {
class ModifyDeviceNameWindowController;
}

// The window in which the user edits this computer's display name ("VorlixMacClientName",
// at most 13 UTF-16 units). The confirm button's identifier "firstNoDeviceName" marks the
// first-launch prompt, whose Cancel stores the login name.
class ModifyDeviceNameWindowController : public QWidget, public TextFieldExpandOperator
{
    Q_OBJECT
public:
    static constexpr int kMaxNameLength = 13;

    static ModifyDeviceNameWindowController* sharedInteractionTipWindow();

    // The first kMaxNameLength UTF-16 units, one fewer when the cut would split a surrogate pair.
    static QString cutToMaxLength(const QString& text);

    void showWindow();
    // The openers: show, fill the box with the stored name (empty when none) and focus it.
    void showForEditing();
    // Start-up's first-launch prompt: shown floating, identifier set, box focused (not filled).
    void showFirstLaunchPrompt();

    void modifyDeviceName_inputEnterKeyAction();
    void modifyDeviceName_cancelButtonClickAction();
    void modifyDeviceName_EnterKeyIsUpOperator(int keyCode) override;

    QLabel* modifyDeviceName_imageView() const;
    QLabel* modifyDeviceName_tipTittle() const;
    QLabel* modifyDeviceName_tipContent() const;
    TextFieldExpand* modifyDeviceName_editBox() const;
    FlatButton* modifyDeviceName_cancelButton() const;
    FlatButton* modifyDeviceName_confirmButton() const;
    QLabel* modifyDeviceName_InputEmptyTip() const;

private:
    ModifyDeviceNameWindowController();
    ~ModifyDeviceNameWindowController() override;
    void windowDidLoad();
    void textDidChange(const QString& text);
    void markNotFirstInstall();

    std::unique_ptr<Ui::ModifyDeviceNameWindowController> ui;
    NotificationCenter::Token m_closeToken;
};
