/*
 * Declares the add window. It owns the pending new item, which target() hands to the shared item
 * form to load and fill, and showParent() goes through updateParentCodeSlot.
 */
#pragma once

#include "finastatdetailtemplateitemform.h"

#include <memory>

namespace Ui {
class FinaStatDetailTemplateAddForm;
}

// Prepares a new line item under a parent item of the editor's tree and creates it on the service.
class FinaStatDetailTemplateAddForm : public FinaStatDetailTemplateItemForm
{
    Q_OBJECT

public:
    FinaStatDetailTemplateAddForm(FinaStatDetailTemplateTreeItem *root,
                                  FinaStatDetailTemplateTreeItem *parentItem,
                                  QWidget *parent = nullptr);
    ~FinaStatDetailTemplateAddForm() override;

    // Owned by this window and set in the constructor.
    const FinaStatDetailTemplateTreeItem *pendingItem() const { return pending.get(); }

signals:
    void addNewItemSignal();

public slots:
    void createSlot();
    void closeFormSlot() override;
    void updateParentCodeSlot() override;
    void gotResponseSlot(QNetworkReply *reply) override;

protected:
    FinaStatDetailTemplateTreeItem *target() const override { return pending.get(); }
    void showParent() override { updateParentCodeSlot(); }

private:
    void sendCreateRequest();

    Ui::FinaStatDetailTemplateAddForm *ui;
    std::unique_ptr<FinaStatDetailTemplateTreeItem> pending;
    // Not owned; it points into the editor's tree.
    FinaStatDetailTemplateTreeItem *parentItem;
};
