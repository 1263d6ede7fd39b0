#pragma once

#include "finastatdetailtemplateitemform.h"
#include "finastatdetailtemplatetreeitem.h"

namespace Ui {
class FinaStatDetailTemplateEditForm;
}

// Changes one line item of the editor's tree in place and saves it on the service. Closed
// without a successful save, the item gets its fields back from the copy taken at the start;
// while a save is out it cannot be closed.
class FinaStatDetailTemplateEditForm : public FinaStatDetailTemplateItemForm
{
    Q_OBJECT

public:
    FinaStatDetailTemplateEditForm(FinaStatDetailTemplateTreeItem *root,
                                   FinaStatDetailTemplateTreeItem *item, QWidget *parent = nullptr);
    ~FinaStatDetailTemplateEditForm() override;

signals:
    void changeParentItemSignal();

public slots:
    void saveSlot();
    void closeFormSlot() override;
    void updateParentCodeSlot() override;
    void gotResponseSlot(QNetworkReply *reply) override;

protected:
    FinaStatDetailTemplateTreeItem *target() const override { return item; }
    void showParent() override { showCurrentParent(); }
    bool pickerTakesEdits() const override { return false; }
    void closing() override;

private:
    void sendSaveRequest();
    void showCurrentParent();
    void lockImmutable();
    // Whether the form holds a change of the item beyond its amount.
    bool changesMoreThanTheAmount() const;
    void restoreItem();

    Ui::FinaStatDetailTemplateEditForm *ui;
    FinaStatDetailTemplateTreeItem *item;
    FinaStatDetailTemplateTreeItem backup;
    std::string acceptedParentCode;
    bool parentChanged = false;
    bool saved = false;
};
