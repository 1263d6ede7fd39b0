/*
 * Gives list windows their paging, their row deletes and a read-back after writes, all around one
 * write target named from the item path and filter. A wanted reload is kept in due. readBack
 * carries it out at once when nothing is out in the target, or later from the target's settled
 * signal. An outcomeUnknown forces page 1 and marks the window busy, and busy() reports true for
 * as long as due is set.
 */
#include "pagedlistwindow.h"

#include "checkedreply.h"
#include "constants.h"
#include "messagebox.h"
#include "session.h"
#include "urlid.h"
#include "write.h"

#include <QLabel>
#include <QTableView>

#include <algorithm>

namespace vorn {

PagedListWindow::PagedListWindow(Setup given, QWidget *parent)
    : FramedWidget(parent)
    , pager(given.pageSize, given.loader)
    , setup(std::move(given))
    , target(WriteTarget::of("list:" + setup.itemPath + setup.filter))
{
    // A write with no answer in time may yet be carried out: the rows are read once it has ended.
    connect(target.get(), &WriteTarget::outcomeUnknown, this, [this] {
        due = Reload::FirstPage;
        setWidgetBusy(this);
    });
    connect(target.get(), &WriteTarget::settled, this, [this] {
        if (due != Reload::None)
            readBack();
    });
}

bool PagedListWindow::busy() const
{
    return widgetBusy(this) || target->unanswered() || due != Reload::None;
}

void PagedListWindow::setUpList(QTableView *listView, QLabel *pageLabel, QAbstractButton *previous,
                                QAbstractButton *next, void (*columnWidths)(QTableView *))
{
    view = listView;
    setUpListView(view, columnWidths);
    pager.setLabel(pageLabel);
    connect(previous, &QAbstractButton::clicked, this, &PagedListWindow::previousPageSlot);
    connect(next, &QAbstractButton::clicked, this, &PagedListWindow::nextPageSlot);
}

void PagedListWindow::nextPageSlot()
{
    pager.next();
}

void PagedListWindow::previousPageSlot()
{
    pager.previous();
}

void PagedListWindow::reloadWhenSettled(Reload which)
{
    // Reload's order None < CurrentPage < FirstPage lets max keep the wider request: a pending
    // FirstPage is not lowered by a later CurrentPage.
    due = std::max(due, which);
    if (!target->out())
        readBack();
}

void PagedListWindow::readBack()
{
    // exchange clears due before the load, so a later settled signal finds None and does not read
    // the rows a second time.
    switch (std::exchange(due, Reload::None)) {
    case Reload::FirstPage:
        pager.load(1);
        break;
    case Reload::CurrentPage:
        pager.reload();
        break;
    case Reload::None:
        break;
    }
}

void PagedListWindow::deleteSelected()
{
    if (busy())
        return;
    std::vector<int> rows = selectedRows(view);
    if (!setup.deletesEverySelectedRow && rows.size() > 1)
        rows.resize(1);
    // Taken before the question: the list may be loaded again while it is open.
    std::vector<Row> doomed;
    for (int row : rows)
        if (std::optional<Row> deletable = deletableRow(row))
            doomed.push_back(std::move(*deletable));
    // When at most one row is deleted, an undeletable row ends the delete without a word; when
    // every selected row is deleted, the question is asked even for none.
    if ((doomed.empty() && !setup.deletesEverySelectedRow) ||
        !askYesNo(this, QString::fromStdString(titleDelete), deleteQuestion(doomed)))
        return;
    for (const Row &row : doomed)
        sendDeleteRequest(apiRootUrl + setup.itemPath + urlId(row.id) + "/", this, this,
                          setup.deleteReply, true, target);
}

void PagedListWindow::deleteReplied(QNetworkReply *reply)
{
    CheckedReply<DeleteRespChecker<>> checked(this, reply);
    if (checked.ok())
        reloadWhenSettled(setup.afterDelete);
}

} // namespace vorn
