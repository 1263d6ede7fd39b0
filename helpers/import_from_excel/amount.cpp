/*
 * Turns an amount cell into an Amount for the import. readValue chooses by the cell's kind. Number
 * cells, and texts that readAmountText accepts, pass through numeric, which keeps the value but
 * records a problem when it is not finite, beyond maxAmount or subnormal. Every other kind is
 * refused with a reason, and readAmount then overrides the reason for a covered cell.
 */
#include "amount.h"

#include "amounttext.h"

#include <cmath>

namespace vorn::tool {

namespace {

// The service refuses an amount beyond this, one that is not finite, and a subnormal one.
constexpr double maxAmount = 1e18;

QString notANumber(const QString &text)
{
    return QStringLiteral("金额“%1”不是数字").arg(text.trimmed());
}

// numeric stays true even when a problem is set, so a caller can tell a bad number from a
// non-number; 2e18, for example, is numeric but not writable.
Amount numeric(double value, const QString &text)
{
    Amount amount;
    amount.numeric = true;
    amount.value = value;
    if (!std::isfinite(value))
        amount.problem = notANumber(text);
    else if (std::fabs(value) > maxAmount || std::fpclassify(value) == FP_SUBNORMAL)
        amount.problem = QStringLiteral("金额“%1”超出范围").arg(text.trimmed());
    return amount;
}

Amount refused(const QString &problem)
{
    Amount amount;
    amount.problem = problem;
    return amount;
}

Amount readValue(const Cell &cell)
{
    switch (cell.kind) {
    case Cell::Number:
        return numeric(cell.number, cell.text);
    case Cell::Text: {
        double value = 0;
        if (!readAmountText(cell.text, value))
            return refused(notANumber(cell.text));
        return numeric(value, cell.text);
    }
    case Cell::Error:
        return refused(QStringLiteral("金额单元格是错误值 %1").arg(cell.text.trimmed()));
    case Cell::Boolean:
        return refused(QStringLiteral("金额单元格是逻辑值"));
    case Cell::Date:
        return refused(QStringLiteral("金额单元格是日期"));
    case Cell::Unvalued:
        return refused(QStringLiteral("金额单元格的公式没有保存结果"));
    case Cell::Empty:
        // An empty cell leaves the switch and takes the shared "no amount" refusal below.
        break;
    }
    return refused(QStringLiteral("没有金额"));
}

} // namespace

Amount readAmount(const Cell &cell)
{
    Amount amount = readValue(cell);
    // The screen shows the merged cell's own value in its place.
    if (cell.covered)
        amount.problem = QStringLiteral("金额单元格被合并单元格遮住");
    return amount;
}

} // namespace vorn::tool
