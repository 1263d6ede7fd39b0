#pragma once

#include "childwindow.h"
#include "framedwidget.h"
#include "helpers.h"
#include "pager.h"
#include "request.h"
#include "targetwriter.h"

#include <QAbstractButton>
#include <QAbstractItemView>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class QLabel;
class QNetworkReply;
class QTableView;

namespace vorn {

class WriteTarget;

// A paged list window: its pager, its add and edit windows, the delete of its selected rows, and
// reading its rows back after a write into it. Every write that changes the list (its add and
// edit windows' and its own deletes) goes into the list's write target; the list reads page 1
// once they have settled, and a write whose outcome is unknown keeps it busy until then.
class PagedListWindow : public FramedWidget
{
    Q_OBJECT

public:
    // What is read after a write: nothing, the current page, or page 1.
    enum class Reload { None, CurrentPage, FirstPage };

    const std::shared_ptr<WriteTarget> &listTarget() const { return target; }
    // A request or write of the list's is out, or a write into its list is unanswered or may have
    // been made without its rows read back yet: its rows open nothing, its actions start nothing.
    bool busy() const;

    QWidget *addWindow() const { return adder.get(); }
    QWidget *editWindow() const { return editor.get(); }

public slots:
    void nextPageSlot();
    void previousPageSlot();

protected:
    struct Setup
    {
        int pageSize;
        Pager::Loader loader;
        // A row's own path is itemPath, its id and "/".
        std::string itemPath;
        // What the list is filtered by (a company, a package), part of its target's name.
        std::string filter;
        // The list's reply slot for its deletes: it hands the reply to deleteReplied.
        ReplyHandler deleteReply;
        // Every selected row is deleted, and the question comes even when none is; otherwise the
        // first selected row, asked about only when there is one.
        bool deletesEverySelectedRow = false;
        Reload afterDelete = Reload::FirstPage;
    };

    // A row as a delete sees it.
    struct Row
    {
        std::string id;
        std::string name;
    };

    enum class Writer { Add, Edit };

    PagedListWindow(Setup setup, QWidget *parent);

    // After setupUi: the view's look and selection, the paging buttons and the page label.
    void setUpList(QTableView *view, QLabel *pageLabel, QAbstractButton *previous,
                   QAbstractButton *next, void (*columnWidths)(QTableView *));

    // A double-click on a row, or `button`, opens what the row stands for, unless the list is
    // busy.
    template<typename List>
    void openRowsWhenIdle(QAbstractItemView *view, QAbstractButton *button, void (List::*open)())
    {
        const auto openIfIdle = [this, open] {
            if (!busy())
                (static_cast<List *>(this)->*open)();
        };
        connect(view, &QAbstractItemView::doubleClicked, this, openIfIdle);
        if (button)
            connect(button, &QAbstractButton::clicked, this, openIfIdle);
    }

    // Replaces the add (edit) window with a new Form writing into the list, and reads `after`
    // once its write has settled, as Form's `signal` says it was made. Nothing while busy.
    template<typename Form, typename Signal, typename... Args>
    Form *openWriter(Writer which, Reload after, Signal signal, Args &&...args)
    {
        static_assert(std::is_base_of_v<TargetWriter, Form>);
        if (busy())
            return nullptr;
        ChildWindow<QWidget> &child = which == Writer::Add ? adder : editor;
        Form *next = child.template replace<Form>(std::forward<Args>(args)...);
        next->setWriteTarget(target);
        connect(next, signal, this, [this, after] { reloadWhenSettled(after); });
        showCentered(next, true);
        return next;
    }

    // Reads `which` now, or once the writes into the list out now have settled.
    void reloadWhenSettled(Reload which = Reload::FirstPage);

    // Asks whether to delete the selected rows, then sends one DELETE a row.
    void deleteSelected();
    void deleteReplied(QNetworkReply *reply);
    // The row as a delete sees it, or none where it may not be deleted.
    virtual std::optional<Row> deletableRow(int row) const = 0;
    // Rows may be empty only where every selected row is deleted.
    virtual QString deleteQuestion(const std::vector<Row> &rows) const = 0;

    Pager pager;

private:
    void readBack();

    Setup setup;
    std::shared_ptr<WriteTarget> target;
    QTableView *view = nullptr;
    Reload due = Reload::None;
    ChildWindow<QWidget> adder;
    ChildWindow<QWidget> editor;
};

} // namespace vorn
