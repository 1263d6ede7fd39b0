/*
 * Free helpers shared by the client's forms: centring a window on the primary screen, setting
 * column widths and row layout of table and tree views, reading the selected rows, packing a
 * three-part version into one comparable number, parsing ISO 8601 date-times into seconds since
 * the epoch and printing them in local time, trimming strings, and creating files and folders. The
 * functions keep no state of their own between calls. Date parsing throws std::runtime_error on
 * any malformed part, and isoToLocalTimeText turns that into a message text.
 */
#include "helpers.h"

#include "constants.h"
#include "desktop.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <QTableView>
#include <QTreeView>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif
#include <stdexcept>

namespace vorn {

// Centres by the primary screen's size alone: an 800x600 window on a 1920x1080 screen is placed at
// (560,240). The window must already have its final size, because width() and height() are read
// before show().
void showCentered(QWidget *window, bool modal)
{
    window->setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int x = static_cast<int>((screen.width() - window->width()) * 0.5);
    const int y = static_cast<int>((screen.height() - window->height()) * 0.5);
    window->setGeometry(x, y, window->width(), window->height());
    window->show();
}

namespace {

// Widths are set from column 0 upward in list order; columns past the end of the list keep their
// width.
template<typename View> void setWidths(View *view, std::initializer_list<int> widths)
{
    int column = 0;
    for (int width : widths)
        view->setColumnWidth(column++, width);
}

} // namespace

void setTemplateTreeColumnWidths(QTreeView *view)
{
    setWidths(view, {300, 200, 180, 100, 70, 200, 70, 800});
}

void setTemplateSelectColumnWidths(QTableView *view)
{
    setWidths(view, {100, 200, 100, 100, 100, 70, 100, 200, 300});
}

void setTemplateListColumnWidths(QTableView *view)
{
    // Template lists reuse the nine widths of the template selection view.
    setTemplateSelectColumnWidths(view);
}

void setCompanyColumnWidths(QTableView *view)
{
    setWidths(view, {100, 200, 100, 150, 200, 300, 100});
}

void setFinaStatColumnWidths(QTableView *view)
{
    setWidths(view, {100, 200, 100, 100, 100, 80, 200, 400});
}

void setFinaIndicSummaryColumnWidths(QTableView *view)
{
    setWidths(view, {150, 150, 100, 200});
}

void setFinaIndicDetailColumnWidths(QTableView *view)
{
    setWidths(view, {100, 150, 200, 400, 200, 100, 100});
}

void setAnalyzeProblemColumnWidths(QTableView *view)
{
    setWidths(view, {200, 500});
}

// Rows are selected whole and are 40 pixels high, and the last column stretches to fill the view.
// The row header is shown but held to one pixel wide. A null columnWidths leaves the widths alone.
void setUpListView(QTableView *view, void (*columnWidths)(QTableView *))
{
    view->setFocusPolicy(Qt::NoFocus);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->horizontalHeader()->setVisible(true);
    view->horizontalHeader()->setStretchLastSection(true);
    view->verticalHeader()->setVisible(true);
    view->verticalHeader()->setDefaultSectionSize(40);
    view->verticalHeader()->setMaximumWidth(1);
    if (columnWidths)
        columnWidths(view);
}

// Rows come back in the selection model's order, not sorted. A view without a selection model, or
// with nothing selected, gives an empty vector. Only rows selected across all their columns are
// counted.
std::vector<int> selectedRows(QAbstractItemView *view)
{
    std::vector<int> rows;
    QItemSelectionModel *selection = view->selectionModel();
    if (!selection || !selection->hasSelection())
        return rows;
    for (const QModelIndex &index : selection->selectedRows())
        rows.push_back(index.row());
    return rows;
}

// Packs major.minor.patch as major*1000000 + minor*1000 + patch, so "1.2.3" gives 1002003 and
// larger versions give larger numbers. Anything other than exactly three dot-separated parts, or a
// part above 999, gives -1.
int versionToNumber(const QString &version)
{
    const QStringList parts =
        version.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 3)
        return -1;
    long long sum = 0;
    long long weight = 1000000;
    for (const QString &part : parts) {
        bool ok = false;
        const qulonglong value = part.toULongLong(&ok);
        if (!ok) {
            bool allDigits = !part.isEmpty();
            for (QChar c : part)
                allDigits = allDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
            if (allDigits)
                return -1; // a number too large to read
        } else if (value > 999) {
            return -1;
        } else {
            sum += static_cast<long long>(value) * weight;
        }
        // The weight steps from 1000000 to 1000 to 1 across the three parts.
        weight /= 1000;
    }
    return static_cast<int>(sum);
}

namespace {

[[noreturn]] void badDate(const std::string &text)
{
    throw std::runtime_error("Invalid date format: " + text);
}

bool isLeap(long long year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must lie in 1..12 because it indexes days[month - 1]; the caller checks that range before
// calling.
int daysInMonth(long long year, unsigned month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    // Years are counted from March, so a leap day falls at a year's end, and each 400-year era
    // holds exactly 146097 days. Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306,
    // doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

// Accepts a date as YYYY-MM-DD or YYYYMMDD. It may be followed by T and a time as HHMM or HH:MM,
// then optional seconds, a fraction, Z, and, after the seconds, a +HH[:MM] or -HH[:MM] offset.
// Returns seconds since 1970-01-01 UTC.
std::time_t parseIsoDateTime(const std::string &text)
{
    unsigned year = 0, month = 0, day = 0;
    std::size_t pos = 0;
    const char *s = text.c_str();
    if (std::sscanf(s, "%4u-%2u-%2u", &year, &month, &day) == 3)
        pos = 10;
    else if (std::sscanf(s, "%4u%2u%2u", &year, &month, &day) == 3)
        pos = 8;
    else
        badDate(text);
    // pos can run past the end when the fields were shorter than their widths; such text is
    // rejected here, before text[pos] is read.
    if (pos > text.size())
        badDate(text);

    int hour = 0, minute = 0, second = 0;
    long long offset = 0;
    auto rest = [&]() { return text.c_str() + pos; };
    auto atEnd = [&]() { return pos >= text.size(); };

    if (!atEnd()) {
        if (text[pos] != 'T')
            badDate(text);
        const std::size_t tPos = pos;
        pos = tPos + 1;
        // "%2d%2d" only when both are digits, else "%2d:%2d".
        if (std::sscanf(rest(), "%2d%2d", &hour, &minute) == 2)
            pos = tPos + 5;
        else if (std::sscanf(rest(), "%2d:%2d", &hour, &minute) == 2)
            pos = tPos + 6;
        else
            badDate(text);
        if (pos > text.size())
            badDate(text);
        // The colon between minutes and seconds is optional.
        if (!atEnd() && text[pos] == ':')
            ++pos;
        if (!atEnd()) {
            if (std::sscanf(rest(), "%2d", &second) != 1)
                badDate(text);
            pos += 2;
            if (pos > text.size())
                badDate(text);
            // Fraction digits are skipped, so sub-second precision is dropped.
            if (!atEnd() && text[pos] == '.') {
                ++pos;
                while (!atEnd() && text[pos] >= '0' && text[pos] <= '9')
                    ++pos;
            }
            if (!atEnd() && text[pos] == 'Z')
                ++pos;
            if (!atEnd()) {
                const char sign = text[pos];
                if (sign != '+' && sign != '-')
                    badDate(text);
                ++pos;
                int offsetHours = 0, offsetMinutes = 0;
                if (std::sscanf(rest(), "%2d", &offsetHours) != 1)
                    badDate(text);
                pos += 2;
                if (pos > text.size())
                    badDate(text);
                if (!atEnd() && text[pos] == ':')
                    ++pos;
                if (!atEnd() && std::sscanf(rest(), "%2d", &offsetMinutes) != 1)
                    badDate(text);
                if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59)
                    badDate(text);
                // For "2024-03-05T14:30:00+02:00", the time is read as 14:30 with pos at 16,
                // seconds as 0, and the offset as +7200, so the result is 12:30 UTC on that day.
                offset = (sign == '-' ? -1 : 1) * (offsetHours * 3600LL + offsetMinutes * 60LL);
            }
        }
    }

    // Ranges are checked only here, after every field is read. The month test comes first, so
    // daysInMonth never indexes outside its table. 2024-02-29 passes and 2023-02-29 throws.
    if (month < 1 || month > 12 || day < 1 || static_cast<int>(day) > daysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        badDate(text);
    const long long moment =
        daysFromCivil(year, month, day) * 86400LL + hour * 3600LL + minute * 60LL + second - offset;
    // Moments before 1970-01-01 UTC are rejected, so the result is never negative.
    if (moment < 0)
        badDate(text);
    return static_cast<std::time_t>(moment);
}

// Prints as "YYYY-MM-DD HH:MM:SS" in the process's local time zone, with tm_year and tm_mon
// shifted back to calendar values.
std::string toLocalTimeText(std::time_t moment)
{
    std::tm local{};
    if (!localtime_r(&moment, &local))
        throw std::runtime_error("cannot convert to local time");
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

// Never throws: any parse or conversion failure yields msgTimeFormatError as the text.
std::string isoToLocalTimeText(const std::string &text)
{
    try {
        return toLocalTimeText(parseIsoDateTime(text));
    } catch (const std::exception &) {
        return msgTimeFormatError;
    }
}

// Removes leading bytes for which isBlankByte holds, checked byte by byte; an all-blank text ends
// up empty. rtrim below does the same from the end.
void ltrim(std::string &text)
{
    std::size_t first = 0;
    while (first < text.size() && isBlankByte(text[first]))
        ++first;
    text.erase(0, first);
}

void rtrim(std::string &text)
{
    std::size_t end = text.size();
    while (end > 0 && isBlankByte(text[end - 1]))
        --end;
    text.erase(end);
}

// Creates path if it is missing, without truncating an existing file, then narrows its permissions
// to owner read and write. Returns false if the file could not be opened, otherwise the result of
// setting the permissions.
bool makeOwnerOnlyFile(const QString &path)
{
#ifdef Q_OS_UNIX
    // Created with the narrow mode at once: no moment in which others may open it.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
#else
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
#endif
    // An existing file was opened with its old mode, so this call is the step that narrows it.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Creates missing parents from the top down. With only /tmp present, "/tmp/a/b" recurses to
// "/tmp/a", which recurses to "/tmp" (which exists); then /tmp/a and /tmp/a/b are made. A path
// like "/a" has its cut at 0 and does not recurse.
void ensureDirExists(const QString &path)
{
    QDir dir(path);
    if (dir.exists())
        return;
    const QString absolute = QDir::cleanPath(dir.absolutePath());
    const int cut = absolute.lastIndexOf(QLatin1Char('/'));
    if (cut > 0) {
        const QString parent = absolute.left(cut);
        if (parent != absolute)
            ensureDirExists(parent);
    }
    // No result is returned, so a failed mkdir is not reported here.
    QDir().mkdir(absolute);
}

// On Windows, the explorer is started with the file selected, and the return value tells only
// whether that process started. Elsewhere, the containing folder goes through openWithDesktop, so
// tests can record it.
bool showInExplorer(const QString &path)
{
#ifdef Q_OS_WIN
    return QProcess::startDetached(QStringLiteral("explorer"),
                                   {QStringLiteral("/select,"), QDir::toNativeSeparators(path)});
#else
    return openWithDesktop(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
#endif
}

} // namespace vorn
