#pragma once

#include "framedwidget.h"

#include <string>

class FinaStatDetailTemplateTreeItem;
class FinaStatDetailTemplateTreeModel;

namespace Ui {
class FinaStatDetailTemplateSelectForm;
}

// Picks the parent of a line item from the editor's own tree and writes its code into the
// opener's text.
class FinaStatDetailTemplateSelectForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    FinaStatDetailTemplateSelectForm(FinaStatDetailTemplateTreeItem *root, std::string *targetCode,
                                     QWidget *parent = nullptr);
    ~FinaStatDetailTemplateSelectForm() override;

    // Without edits no amount can be typed into the tree from here.
    void setTakesEdits(bool takesEdits);

signals:
    void selectParentItemSignal();

public slots:
    void selectButtonSlot();
    void closeButtonSlot();

private:
    Ui::FinaStatDetailTemplateSelectForm *ui;
    FinaStatDetailTemplateTreeModel *model;
    FinaStatDetailTemplateTreeItem *root;
    std::string *targetCode;
};
