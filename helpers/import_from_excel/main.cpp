// import_from_excel.exe -a BASEURL -t TOKEN -s STATEMENT_ID -f WORKBOOK -n SHEET: stores the
// amounts of a worksheet (column A the line item's name, column B its amount) in the statement's
// manual-input line items on the service.

#include "amount.h"
#include "blockinghttp.h"
#include "itemindex.h"
#include "termination.h"
#include "toolprotocol.h"
#include "workbook.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>

using namespace vorn::tool;

namespace {

enum Code {
    Ok = 0,
    BadUsage = 1,
    BadUrl = 2,
    UnreadableWorkbook = 3,
    MalformedWorkbook = 4,
    MissingSheet = 5,
    NetworkError = 6,
    LoadRefused = 7,
    MalformedItems = 8,
    WriteRefused = 9,
    NothingMatched = 10
};

constexpr int maxRows = KAVRELO_IMPORT_MAX_ROWS;
const QString failurePrefix = QStringLiteral("导入失败：");

// A row whose amount goes to a manual-input item.
struct Figure
{
    int row = 0;
    QString name;
    double amount = 0;
    int item = -1; // index in the statement's item list
};

// A row holding an amount that is not written, with the reason in words.
struct Skipped
{
    int row = 0;
    QString name;
    QString reason;
};

// One line per skipped row in the order of the rows, the first few only, for the end of the
// result message.
QString skippedText(QVector<Skipped> skipped)
{
    constexpr int listed = 20;
    if (skipped.isEmpty())
        return QString();
    std::stable_sort(skipped.begin(), skipped.end(),
                     [](const Skipped &a, const Skipped &b) { return a.row < b.row; });
    QString text = QStringLiteral("\n以下%1行未导入：").arg(skipped.size());
    for (int i = 0; i < skipped.size() && i < listed; ++i) {
        const Skipped &row = skipped.at(i);
        text += row.name.isEmpty()
                    ? QStringLiteral("\n第%1行：%2").arg(row.row).arg(row.reason.left(100))
                    : QStringLiteral("\n第%1行“%2”：%3")
                          .arg(row.row)
                          .arg(row.name.left(100), row.reason.left(100));
    }
    if (skipped.size() > listed)
        text += QStringLiteral("\n……另有%1行").arg(skipped.size() - listed);
    return text;
}

// Which rows are written to which item, and which rows holding an amount are not, and why. A
// heading (a label without an amount) and a row of text that names no item (a column title)
// are neither. Two rows of one item write it once, with the later row's amount.
QVector<Figure> planRows(const QVector<SheetRow> &rows, const QJsonArray &items,
                         QVector<Skipped> *skipped)
{
    const ItemIndex index(items);
    QVector<Figure> figures;
    for (const SheetRow &row : rows) {
        Figure figure;
        figure.row = row.number;
        figure.name = row.cells.at(0).text.trimmed();
        const Cell &cell = row.cells.at(1);
        if (cell.kind == Cell::Empty || (cell.kind == Cell::Text && cell.text.trimmed().isEmpty()))
            continue;
        const Amount amount = readAmount(cell);
        if (figure.name.isEmpty()) {
            if (amount.numeric)
                skipped->push_back({row.number, QString(), QStringLiteral("没有项目名称")});
            continue;
        }
        figure.item = index.find(figure.name);
        if (figure.item == ItemIndex::ambiguous) {
            skipped->push_back({row.number, figure.name, QStringLiteral("报表中有多个同名的项目")});
        } else if (figure.item < 0) {
            if (amount.numeric || cell.kind == Cell::Error)
                skipped->push_back({row.number, figure.name,
                                    index.find(figure.name, false) >= 0
                                        ? QStringLiteral("该项目由计算得出，不导入")
                                        : QStringLiteral("报表中没有这个项目")});
        } else if (amount.writable()) {
            figure.amount = amount.value;
            figures.push_back(figure);
        } else {
            skipped->push_back({row.number, figure.name, amount.problem});
        }
    }

    // The last row of an item wins; rows are told apart by place, as two may carry one number.
    QHash<int, int> lastOfItem;
    for (int i = 0; i < figures.size(); ++i)
        lastOfItem.insert(figures.at(i).item, i);
    QVector<Figure> writes;
    for (int i = 0; i < figures.size(); ++i) {
        const Figure &figure = figures.at(i);
        const int last = lastOfItem.value(figure.item);
        if (i == last)
            writes.push_back(figure);
        else
            skipped->push_back({figure.row, figure.name,
                                QStringLiteral("同一项目在第%1行再次出现，以第%1行为准")
                                    .arg(figures.at(last).row)});
    }
    return writes;
}

QString statusText(const HttpResult &result)
{
    return result.transferred() ? QStringLiteral("服务器答复状态 %1").arg(result.status)
                                : QStringLiteral("网络错误（%1）").arg(result.errorText);
}

// The service's own words for a refusal: a JSON text, or the "detail" of an object; else the
// status alone.
QString refusalText(const HttpResult &result)
{
    if (!result.transferred())
        return statusText(result);
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + result.body + "]");
    const QJsonValue value =
        wrapped.isArray() && wrapped.array().size() == 1 ? wrapped.array().at(0) : QJsonValue();
    QString words = value.isString() ? value.toString()
                                     : value.toObject().value(QLatin1String("detail")).toString();
    words = words.simplified().left(200);
    return words.isEmpty() ? statusText(result) : words;
}

int run(const Options &options)
{
    QString base = options.value(QStringLiteral("-a"));
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QUrl baseUrl(base, QUrl::StrictMode);
    const QString statementId = options.value(QStringLiteral("-s"));
    if (!isWebUrl(baseUrl))
        return finish(BadUrl, failurePrefix + QStringLiteral("服务地址无效"));
    if (statementId.isEmpty())
        return finish(BadUsage, failurePrefix + QStringLiteral("没有指定报表"));

    Workbook workbook;
    QVector<SheetRow> rows;
    const QString sheet = options.value(QStringLiteral("-n"));
    if (!workbook.open(options.value(QStringLiteral("-f"))) ||
        !workbook.readSheet(sheet, 2, maxRows, &rows)) {
        const QString reason = workbook.reason();
        switch (workbook.error()) {
        case Workbook::Unreadable:
            return finish(UnreadableWorkbook,
                          failurePrefix + QStringLiteral("无法读取该excel文件"));
        case Workbook::NoSuchSheet:
            return finish(MissingSheet,
                          failurePrefix +
                              QStringLiteral("excel文件中没有名为“%1”的工作表").arg(sheet));
        case Workbook::TooLarge:
            if (!reason.isEmpty())
                return finish(MalformedWorkbook,
                              failurePrefix + QStringLiteral("excel文件过大：") + reason);
            Q_FALLTHROUGH();
        default:
            return finish(MalformedWorkbook,
                          failurePrefix + QStringLiteral("excel文件的格式有误") +
                              (reason.isEmpty() ? QString() : QStringLiteral("：") + reason));
        }
    }
    BlockingHttp http;
    const QByteArray authorization = "Token " + options.value(QStringLiteral("-t")).toUtf8();
    QUrl listUrl = baseUrl.resolved(QUrl(QStringLiteral("fina-stat-detail-list/")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("fina_stat"),
                       QString::fromLatin1(QUrl::toPercentEncoding(statementId)));
    listUrl.setQuery(query);
    QNetworkRequest listRequest = http.request(listUrl);
    listRequest.setRawHeader("Authorization", authorization);
    listRequest.setRawHeader("Accept", "application/json");
    const HttpResult list = http.send("GET", listRequest);
    if (!list.transferred())
        return finish(NetworkError,
                      failurePrefix + QStringLiteral("读取报表项目时") + statusText(list));
    if (list.status != 200)
        return finish(LoadRefused,
                      failurePrefix + QStringLiteral("读取报表项目时") + refusalText(list));

    const QJsonDocument document = QJsonDocument::fromJson(list.body);
    const QJsonArray items = document.isArray()
                                 ? document.array()
                                 : document.object().value(QLatin1String("results")).toArray();
    if (!document.isArray() && !document.object().value(QLatin1String("results")).isArray())
        return finish(MalformedItems,
                      failurePrefix + QStringLiteral("服务器返回的报表项目无法识别"));

    QVector<Skipped> skipped;
    const QVector<Figure> writes = planRows(rows, items, &skipped);

    // Checked before the first write, so that no run stops on it half done.
    for (const Figure &figure : writes) {
        if (textOf(items.at(figure.item).toObject().value(QLatin1String("id"))).isEmpty())
            return finish(MalformedItems,
                          failurePrefix + QStringLiteral("服务器返回的报表项目无法识别"));
    }

    int matched = 0;
    for (const Figure &figure : writes) {
        QJsonObject item = items.at(figure.item).toObject();
        const QString id = textOf(item.value(QLatin1String("id")));
        item.insert(QStringLiteral("value"), figure.amount);
        // The id comes from the service; encoded, it can only ever name one item's address.
        const QUrl itemUrl = QUrl::fromEncoded(baseUrl.toEncoded() + "fina-stat-detail-list/" +
                                                   QUrl::toPercentEncoding(id) + "/",
                                               QUrl::StrictMode);
        QNetworkRequest request = http.request(itemUrl);
        request.setRawHeader("Authorization", authorization);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // Qt sends the body apart from the head, and holds it back until the head is acknowledged,
        // which a server that waits for the body does only after its delayed acknowledgement
        // (some 40 ms a write). An interim "100 Continue" acknowledges the head at once.
        request.setRawHeader("Expect", "100-continue");
        HttpResult stored;
        {
            // Stopped meanwhile, the tool ends once the row's answer is in (or its transfer has
            // failed): the client reloads after the end, and the row must not land after that.
            const UndoOnTermination rowInFlight;
            stored = http.send("PUT", request, QJsonDocument(item).toJson(QJsonDocument::Compact));
        }
        if (!stored.transferred() || stored.status < 200 || stored.status > 299) {
            for (int i = matched + 1; i < writes.size(); ++i)
                skipped.push_back({writes.at(i).row, writes.at(i).name,
                                   QStringLiteral("第%1行写入失败后未再尝试").arg(figure.row)});
            return finish(WriteRefused,
                          failurePrefix +
                              QStringLiteral("第%1行“%2”写入失败（%3），此前已导入%4行")
                                  .arg(figure.row)
                                  .arg(figure.name, refusalText(stored))
                                  .arg(matched) +
                              skippedText(skipped),
                          {{"imported", matched}, {"skipped", skipped.size()}});
        }
        ++matched;
        note(QStringLiteral("row %1 stored").arg(figure.row));
    }
    if (matched == 0)
        return finish(NothingMatched,
                      failurePrefix +
                          QStringLiteral("工作表“%1”中没有与报表项目名称相符的行").arg(sheet) +
                          skippedText(skipped),
                      {{"imported", 0}, {"skipped", skipped.size()}});
    return finish(Ok, QStringLiteral("已导入%1行数据").arg(matched) + skippedText(skipped),
                  {{"imported", matched}, {"skipped", skipped.size()}});
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = startTool(argc, argv);
    handleTermination();
    QCoreApplication app(argc, argv);
    const Options options =
        parsePairs(args, {QStringLiteral("-a"), QStringLiteral("-t"), QStringLiteral("-s"),
                          QStringLiteral("-f"), QStringLiteral("-n")});
    if (!options.ok())
        return finish(BadUsage, options.error);
    return run(options);
}
