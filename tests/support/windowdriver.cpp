/*
 * Helpers that drive Qt widgets the way a user would, look up rows in item views, and wait with
 * QTest::qWaitFor while events keep running.
 */
#include "windowdriver.h"

#include <QAbstractButton>
#include <QTest>

namespace testing {

bool waitPressable(QWidget *window, const char *button, int timeoutMs)
{
    auto *pressable = child<QAbstractButton>(window, button);
    return QTest::qWaitFor([pressable] { return pressable->isEnabled(); }, timeoutMs);
}

int rowShowing(const QAbstractItemView *view, int column, const QString &text)
{
    const QAbstractItemModel *model = view->model();
    // A view with no model gives -1; only top-level rows are searched, by their display text.
    for (int row = 0; model && row < model->rowCount(); ++row)
        if (model->index(row, column).data().toString() == text)
            return row;
    return -1;
}

bool choose(QComboBox *combo, const QString &text)
{
    const int index = combo->findText(text);
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    return true;
}

} // namespace testing
