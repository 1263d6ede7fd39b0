/*
 * Implements the shared base of the line-item add and edit forms, plus helpers that walk a
 * template tree. The helpers list a tree in preorder without recursion, find an item by trimmed
 * code, and renumber a parent's remaining children after one leaves. The form fills its controls
 * from target() in loadItemIntoForm, where each combo writes its choice into the item as soon as
 * it is activated. readItemFromForm checks the amount and formula before copying the fields back.
 * The parent is chosen in a picker window that writes straight into parentCode; this form closes
 * the picker when it hides and deletes it when the form itself goes.
 */
#include "finastatdetailtemplateitemform.h"

#include "amounttext.h"
#include "constants.h"
#include "customtitlebar.h"
#include "finastatdetailtemplateselectform.h"
#include "finastatdetailtemplatetreeitem.h"
#include "helpers.h"
#include "messagebox.h"
#include "request.h"
#include "statementwrites.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>

#include <cmath>

using vorn::text;

namespace {

// Each form's ResendCounter is given this value when the form is built, so a change reaches only
// forms built afterwards.
int currentResendWaitMs = FinaStatDetailTemplateItemForm::resendWaitMs;

// Works on a copy, so the caller's string stays as it was, and trims both ends.
std::string trimmedCode(std::string code)
{
    vorn::ltrim(code);
    vorn::rtrim(code);
    return code;
}

} // namespace

FinaStatDetailTemplateTreeItem *makeDefaultChildItem(const FinaStatDetailTemplateTreeItem *parent)
{
    // Only the parent's code, child count and fina_stat vary here; every other argument is the
    // same for each new item.
    return new FinaStatDetailTemplateTreeItem("0", "尚未命名", "temp_code", 0, parent->code, true,
                                              "", 1, false, "", parent->childCount(),
                                              parent->fina_stat, "2020-01-11T01:00:00Z", 1);
}

void collectTemplateItems(FinaStatDetailTemplateTreeItem *item,
                          std::vector<FinaStatDetailTemplateTreeItem *> &list)
{
    // Without recursion: trees can be deep.
    std::vector<FinaStatDetailTemplateTreeItem *> pending{item};
    // Children are pushed last to first, so child 0 is popped first. A root with children A and B,
    // where A has A1, gives root, A, A1, B.
    while (!pending.empty()) {
        FinaStatDetailTemplateTreeItem *next = pending.back();
        pending.pop_back();
        list.push_back(next);
        for (int i = next->childCount() - 1; i >= 0; --i)
            pending.push_back(next->child(i));
    }
}

FinaStatDetailTemplateTreeItem *findTemplateItemByCode(const std::string &key,
                                                       FinaStatDetailTemplateTreeItem *root)
{
    if (!root)
        return nullptr;
    std::vector<FinaStatDetailTemplateTreeItem *> items;
    collectTemplateItems(root, items);
    // The key is trimmed once and each code is trimmed as it is compared, so " X" matches "X ".
    // When codes repeat, the match earliest in preorder wins.
    const std::string wanted = trimmedCode(key);
    for (FinaStatDetailTemplateTreeItem *item : items) {
        if (trimmedCode(item->code) == wanted)
            return item;
    }
    return nullptr;
}

void vorn::closeUpSiblings(FinaStatDetailTemplateTreeItem *parent,
                           const FinaStatDetailTemplateTreeItem *gone)
{
    if (!parent)
        return;
    // The remaining children are renumbered in their current order and `gone` is skipped. With
    // places 0, 1, 2, 3 and the child at 1 gone, the others become 0, 1, 2, and `gone` keeps the
    // place it had.
    int place = 0;
    for (int i = 0; i < parent->childCount(); ++i)
        if (FinaStatDetailTemplateTreeItem *sibling = parent->child(i); sibling != gone)
            sibling->sorting_factor = place++;
}

void FinaStatDetailTemplateItemForm::setResendWaitMsForTesting(int ms)
{
    currentResendWaitMs = ms;
}

FinaStatDetailTemplateItemForm::FinaStatDetailTemplateItemForm(FinaStatDetailTemplateTreeItem *root,
                                                               QWidget *parent)
    : vorn::FramedWidget(parent)
    , root(root)
    , resends(currentResendWaitMs)
{}

FinaStatDetailTemplateItemForm::~FinaStatDetailTemplateItemForm()
{
    // picker is a QPointer, so once the picker has closed and deleted itself data() is null and
    // the delete does nothing. Otherwise the open picker, which holds this form's root and a
    // pointer to parentCode, is deleted here.
    delete picker.data();
}

std::shared_ptr<vorn::WriteTarget> FinaStatDetailTemplateItemForm::statementWrites() const
{
    // Looked up by the root's fina_stat, so root must not be null.
    return vorn::statementWrites(root->fina_stat);
}

void FinaStatDetailTemplateItemForm::closeEvent(QCloseEvent *event)
{
    if (vorn::widgetBusy(this)) {
        event->ignore();
        return;
    }
    // closing() runs only when the close goes through, and before the base class handles it.
    closing();
    vorn::FramedWidget::closeEvent(event);
}

void FinaStatDetailTemplateItemForm::hideEvent(QHideEvent *event)
{
    // The picker works on this window's tree and parent code.
    if (picker)
        picker->close();
    vorn::FramedWidget::hideEvent(event);
}

void FinaStatDetailTemplateItemForm::loadItemIntoForm(const Controls &controls,
                                                      const std::string &title)
{
    // The controls are stored first, because every fill method and every slot connected below
    // reaches the widgets through c.
    c = controls;
    FinaStatDetailTemplateTreeItem *item = target();
    c.name->setText(text(item->name));
    c.code->setText(text(item->code));
    showParent();
    fillComputeModeComboBox();
    // As the tree shows it: no number stands in for an amount that could not be read.
    c.value->setText(std::isfinite(item->stored_value) ? QString::asprintf("%f", item->stored_value)
                                                       : text(textAmountUnreadable));
    fillPlusSignComboBox();
    c.formula->setText(text(item->formula));
    c.desc->setPlainText(text(item->desc));
    fillImmutableComboBox();
    // The connections and combo rows are added on every call, so the method is meant to be called
    // once for a set of controls.
    connect(c.close, &QPushButton::clicked, this, &FinaStatDetailTemplateItemForm::closeFormSlot);
    connect(c.selectParent, &QToolButton::clicked, this,
            &FinaStatDetailTemplateItemForm::showSelectParentFormSlot);
    vorn::setFormTitle(this, c.titleBar, title);
}

void FinaStatDetailTemplateItemForm::fillComputeModeComboBox()
{
    connect(c.computeMode, QOverload<int>::of(&QComboBox::activated), this,
            &FinaStatDetailTemplateItemForm::computeModeChangedSlot);
    c.computeMode->addItems(
        {text(hintComputeModeSum), text(hintComputeModeManual), text(hintComputeModeFormula)});
    const int index = target()->compute_mode;
    // Emitting activated by hand runs computeModeChangedSlot, which writes the same mode back,
    // marks the item changed and sets the hint. The clamp then leaves no row selected for a mode
    // outside the list, such as 5.
    emit c.computeMode->activated(index);
    c.computeMode->setCurrentIndex(index >= 0 && index < c.computeMode->count() ? index : -1);
}

void FinaStatDetailTemplateItemForm::fillPlusSignComboBox()
{
    connect(c.plusSign, QOverload<int>::of(&QComboBox::activated), this,
            &FinaStatDetailTemplateItemForm::plusSignChangedSlot);
    c.plusSign->addItems({text(hintPlusSignPlus), text(hintPlusSignMinus)});
    // plus_sign true maps to row 0, false to row 1. The emitted activated writes that value back
    // and sets the hint.
    const int index = target()->plus_sign ? 0 : 1;
    emit c.plusSign->activated(index);
    c.plusSign->setCurrentIndex(index);
}

void FinaStatDetailTemplateItemForm::fillImmutableComboBox()
{
    connect(c.immutable, QOverload<int>::of(&QComboBox::activated), this,
            &FinaStatDetailTemplateItemForm::immutableChangedSlot);
    c.immutable->addItems(
        {QStringLiteral("不可删除, 不可更改"), QStringLiteral("可以删除，可以更改")});
    // immutable true maps to row 0, false to row 1.
    const int index = target()->immutable ? 0 : 1;
    emit c.immutable->activated(index);
    c.immutable->setCurrentIndex(index);
}

void FinaStatDetailTemplateItemForm::computeModeChangedSlot(int index)
{
    target()->compute_mode = index;
    target()->changed();
    // Only the three listed modes have hint text. Any other index, such as -1, still reaches the
    // item but leaves the hint as it was.
    if (index >= 0 && index <= 2)
        c.hintComputeMode->setText(c.computeMode->itemText(index));
}

void FinaStatDetailTemplateItemForm::plusSignChangedSlot(int index)
{
    // Any row other than 0 counts as minus.
    target()->plus_sign = index == 0;
    target()->changed();
    c.hintPlusSign->setText(text(index == 0 ? hintPlusSignPlus : hintPlusSignMinus));
}

void FinaStatDetailTemplateItemForm::immutableChangedSlot(int index)
{
    target()->immutable = index == 0;
    target()->changed();
}

bool FinaStatDetailTemplateItemForm::readItemFromForm()
{
    double amount = 0;
    // The placeholder shown for an unreadable amount is refused before parsing, so it can never be
    // saved as a number. The message names the item.
    if (c.value->text() == text(textAmountUnreadable)) {
        vorn::showPlainMessage(text(msgAmountUnreadable).arg(text(target()->name)));
        return false;
    }
    if (!vorn::readAmountText(c.value->text(), amount)) {
        vorn::showPlainMessage(msgAmountNotNumber);
        return false;
    }
    // An empty formula computes no amount at all.
    if (c.computeMode->currentIndex() == FinaStatDetailTemplateTreeItem::ByFormula &&
        c.formula->text().trimmed().isEmpty()) {
        vorn::showPlainMessage(msgFormulaEmpty);
        return false;
    }
    // Every check has passed by this point, so the item is updated whole or not at all.
    FinaStatDetailTemplateTreeItem *item = target();
    item->name = c.name->text().toStdString();
    item->code = c.code->text().toStdString();
    // The parent code is the one the picker last chose, not the text shown in the parent field.
    item->parent_code = parentCode;
    item->stored_value = amount;
    item->formula = c.formula->text().toStdString();
    item->desc = c.desc->toPlainText().toStdString();
    // The combos wrote their choice when it was made; a restored item takes it again from them.
    if (c.computeMode->currentIndex() >= 0)
        item->compute_mode = c.computeMode->currentIndex();
    // A row other than 0, including none selected, reads as minus here, and as mutable below.
    item->plus_sign = c.plusSign->currentIndex() == 0;
    item->immutable = c.immutable->currentIndex() == 0;
    item->changed();
    return true;
}

FinaStatDetailTemplateTreeItem *FinaStatDetailTemplateItemForm::displayParent()
{
    // The code is looked up anywhere in the root's tree. When nothing matches, the field keeps its
    // previous text.
    FinaStatDetailTemplateTreeItem *found = findTemplateItemByCode(parentCode, root);
    if (found) {
        const QString shown = text(found->name + " --- " + found->code);
        c.parent->setText(shown);
        c.parent->setToolTip(shown);
    }
    return found;
}

void FinaStatDetailTemplateItemForm::showSelectParentFormSlot()
{
    // The picker writes the chosen code straight into parentCode, then emits
    // selectParentItemSignal so the subclass's updateParentCodeSlot can show it.
    auto *form = new FinaStatDetailTemplateSelectForm(root, &parentCode);
    picker = form;
    form->setAttribute(Qt::WA_DeleteOnClose);
    // A subclass returning false gets a picker that takes no typed amounts. Otherwise the tree
    // keeps the edit triggers it was built with.
    if (!pickerTakesEdits())
        form->setTakesEdits(false);
    connect(form, &FinaStatDetailTemplateSelectForm::selectParentItemSignal, this,
            &FinaStatDetailTemplateItemForm::updateParentCodeSlot);
    vorn::showCentered(form, true);
}
