#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>

#include <functional>

class QJsonObject;

namespace vorn {

// The current page and the page count of a paged list. Both are 1 when the list opens; the
// current page is set as soon as a page is requested, the page count only from page 1's "count".
// The service pages; the client never sends a page size.
class Pager
{
public:
    // Sends the list request for one page.
    using Loader = std::function<void(int page)>;

    Pager(int pageSize, Loader loader);

    // The label that shows "第%1页/总%2页" after each page that arrives.
    void setLabel(QLabel *label) { pageLabel = label; }

    void load(int page);
    void reload() { load(current); }
    // The next (previous) page, or the message that there is none and no request.
    void next();
    void previous();

    // A page has arrived: page 1 gives the page count; then the label is updated.
    void pageArrived(const QJsonObject &page);
    // The label shows the current page and the page count.
    void updateLabel();

    int currentPage() const { return current; }
    int pageCount() const { return count; }
    int pageSize() const { return size; }
    QString labelText() const;

    // (count - 1) / size + 1, the quotient truncated; never below 1.
    static int pageCountFor(qint64 itemCount, int pageSize);

private:
    int size;
    Loader loader;
    QPointer<QLabel> pageLabel;
    int current = 1;
    int count = 1;
};

} // namespace vorn
