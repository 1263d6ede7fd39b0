#pragma once

#include "framedwidget.h"
#include "resendcounter.h"

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class CustomTitleBar;
namespace vorn {
class WriteTarget;
}
class FinaStatDetailTemplateTreeItem;
class QComboBox;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;
class QToolButton;

// A new item under the parent item, as the add form prepares it; the caller owns it.
FinaStatDetailTemplateTreeItem *makeDefaultChildItem(const FinaStatDetailTemplateTreeItem *parent);
// Appends the item and all its descendants, each item before its children.
void collectTemplateItems(FinaStatDetailTemplateTreeItem *item,
                          std::vector<FinaStatDetailTemplateTreeItem *> &list);
// The first item in that order whose code, trimmed, is the trimmed key (case matters).
FinaStatDetailTemplateTreeItem *findTemplateItemByCode(const std::string &key,
                                                       FinaStatDetailTemplateTreeItem *root);

namespace vorn {
// The service keeps the places of a parent's children 0, 1, 2, …: once `gone` has left them, the
// others close up, as they do on the service.
void closeUpSiblings(FinaStatDetailTemplateTreeItem *parent,
                     const FinaStatDetailTemplateTreeItem *gone);
} // namespace vorn

// What the add and edit forms of a line item share: the fields and their combos, the parent
// choice through the parent picker, and the re-sends of a failed send.
class FinaStatDetailTemplateItemForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    // The wait before a failed send is re-sent; tests shorten it.
    static constexpr int resendWaitMs = 1000;
    static void setResendWaitMsForTesting(int ms);

    const std::string &chosenParentCode() const { return parentCode; }

public slots:
    void computeModeChangedSlot(int index);
    void plusSignChangedSlot(int index);
    void immutableChangedSlot(int index);
    virtual void closeFormSlot() = 0;
    void showSelectParentFormSlot();
    virtual void updateParentCodeSlot() = 0;
    virtual void gotResponseSlot(QNetworkReply *reply) = 0;

protected:
    struct Controls
    {
        CustomTitleBar *titleBar;
        QLineEdit *name;
        QLineEdit *code;
        QLineEdit *parent;
        QToolButton *selectParent;
        QComboBox *computeMode;
        QLabel *hintComputeMode;
        QLineEdit *value;
        QComboBox *plusSign;
        QLabel *hintPlusSign;
        QLineEdit *formula;
        QComboBox *immutable;
        QTextEdit *desc;
        QPushButton *send;
        QPushButton *close;
    };

    FinaStatDetailTemplateItemForm(FinaStatDetailTemplateTreeItem *root, QWidget *parent);
    ~FinaStatDetailTemplateItemForm() override;

    // The item the controls stand for.
    virtual FinaStatDetailTemplateTreeItem *target() const = 0;
    virtual void showParent() = 0;

    void loadItemIntoForm(const Controls &controls, const std::string &title);
    void fillComputeModeComboBox();
    void fillPlusSignComboBox();
    void fillImmutableComboBox();
    // False (with the message) when the amount is not a number, or the formula mode has no
    // formula; nothing is changed then.
    bool readItemFromForm();
    // Shows the item that the parent code names; null when none does.
    FinaStatDetailTemplateTreeItem *displayParent();
    // The statement the form writes into: its saves wait for the writes made before them.
    std::shared_ptr<vorn::WriteTarget> statementWrites() const;
    // Whether the parent picker lets amounts be typed into its tree.
    virtual bool pickerTakesEdits() const { return true; }
    // The window closes, by its button or the window manager's.
    virtual void closing() {}

    // While a send is out the window stays, whatever asks it to close: its reply writes the
    // outcome into the tree, and the tree shows what the service accepted.
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

    Controls c{};
    FinaStatDetailTemplateTreeItem *root;
    std::string parentCode;
    vorn::ResendCounter resends;
    // Open on this form's tree and its parent code: it goes when the form goes.
    QPointer<QWidget> picker;
};
