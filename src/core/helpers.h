#pragma once

#include <QString>

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QAbstractItemView;
class QTableView;
class QTreeView;
class QWidget;

namespace vorn {

// A UTF-8 std::string (as records hold their texts) as a QString.
inline QString text(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

void showCentered(QWidget *window, bool modal);

void setTemplateTreeColumnWidths(QTreeView *view);
void setTemplateSelectColumnWidths(QTableView *view);
void setTemplateListColumnWidths(QTableView *view);
void setCompanyColumnWidths(QTableView *view);
void setFinaStatColumnWidths(QTableView *view);
void setFinaIndicSummaryColumnWidths(QTableView *view);
void setFinaIndicDetailColumnWidths(QTableView *view);
void setAnalyzeProblemColumnWidths(QTableView *view);

// What every list window's table does: no keyboard focus, whole-row selection, both headers shown,
// the last column stretched, 40-pixel rows and a 1-pixel vertical header (no row numbers); then
// the column-width preset, when one is given.
void setUpListView(QTableView *view, void (*columnWidths)(QTableView *) = nullptr);

std::vector<int> selectedRows(QAbstractItemView *view);

int versionToNumber(const QString &version);

// Seconds since 1970-01-01 UTC; throws std::runtime_error("Invalid date format: " + text).
std::time_t parseIsoDateTime(const std::string &text);
// "yyyy-MM-dd hh:mm:ss" in local time: how every list and form shows a time.
std::string toLocalTimeText(std::time_t moment);
std::string isoToLocalTimeText(const std::string &text);

// White space here is space, tab, line feed, vertical tab, form feed and carriage return, byte by
// byte: no byte of a non-ASCII character counts. Inline: the line-item tree trims codes in its
// hottest loops.
inline bool isBlankByte(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline std::string_view trimmedView(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlankByte(text[begin]))
        ++begin;
    while (end > begin && isBlankByte(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}
void ltrim(std::string &text);
void rtrim(std::string &text);

void ensureDirExists(const QString &path);
// Creates the file readable and writable by its owner only, or narrows an existing one to that.
// Files written over it through a save file keep the mode.
bool makeOwnerOnlyFile(const QString &path);

// Shows the file in the file manager: on Windows "explorer /select,"; elsewhere its folder opens
// through the desktop seam (openWithDesktop). False when nothing could be opened.
bool showInExplorer(const QString &path);

} // namespace vorn
