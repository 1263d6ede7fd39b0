/*
 * Keeps the current page and the page count of one list. load records the page as soon as the
 * loader has sent its request, before any reply. pageArrived recomputes the count only while page
 * 1 is current, then refreshes the label.
 */
#include "pager.h"

#include "constants.h"
#include "messagebox.h"

#include <QJsonObject>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn {

Pager::Pager(int pageSize, Loader loader)
    : size(pageSize)
    , loader(std::move(loader))
{}

void Pager::load(int page)
{
    loader(page);
    current = page;
}

void Pager::next()
{
    if (current < count)
        load(current + 1);
    else
        showPlainMessage(msgLastPage);
}

void Pager::previous()
{
    if (current > 1)
        load(current - 1);
    else
        showPlainMessage(msgFirstPage);
}

void Pager::pageArrived(const QJsonObject &page)
{
    if (current == 1) {
        // A count that is not a whole number reads as 0, like every integer of a reply.
        const double raw = page.value(QLatin1String("count")).toDouble(0);
        // Rejects NaN, infinities and fractions; the clamp keeps the cast inside qint64.
        const bool whole = std::isfinite(raw) && raw == std::trunc(raw);
        count = pageCountFor(whole ? static_cast<qint64>(std::clamp(raw, -9e18, 9e18)) : 0, size);
    }
    updateLabel();
}

void Pager::updateLabel()
{
    if (pageLabel)
        pageLabel->setText(labelText());
}

QString Pager::labelText() const
{
    return QString::fromStdString(pageLabelFormat).arg(current).arg(count);
}

int Pager::pageCountFor(qint64 itemCount, int pageSize)
{
    // Division truncates toward zero: 45 items at 20 a page give 44/20+1 = 3; 0 items give -1/20+1
    // = 1; a negative count ends below 1 and is clamped to 1.
    const qint64 pages = (itemCount - 1) / pageSize + 1;
    return static_cast<int>(std::clamp<qint64>(pages, 1, std::numeric_limits<int>::max()));
}

} // namespace vorn
