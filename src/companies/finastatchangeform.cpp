/*
 * Edits a financial statement's summary, either for a new statement made from a source template or
 * for a stored one. The constructor seeds or copies record, then applyMode fills the type, period
 * kind, year, period and currency boxes from it; the activated handlers write each user choice
 * back into record. On confirm, checkCurrency guards the send, and readForm turns the box texts
 * into a name and a "YYYY-MM-DD" period end. The record then goes out as a POST or PUT, and an
 * accepted reply closes the window and emits updateItemSignal. For a yearly kind, the year list
 * lives in the period box and the year box is hidden.
 */
#include "finastatchangeform.h"

#include "checkedreply.h"
#include "constants.h"
#include "helpers.h"
#include "messagebox.h"
#include "request.h"
#include "session.h"
#include "ui_finastatchangeform.h"
#include "urlid.h"

#include <QDate>
#include <QDateTime>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

using vorn::text;

namespace {

// Emits activated(index) as a user's choice would, then makes the entry current.
void selectEntry(QComboBox *combo, int index)
{
    // An index past the end emits nothing and clears the box; for example, 5 on a four-entry box
    // gives -1.
    if (index >= 0 && index < combo->count())
        emit combo->activated(index);
    combo->setCurrentIndex(index < combo->count() ? index : -1);
}

int currentUtcYear()
{
    return QDateTime::currentDateTimeUtc().date().year();
}

// The year the stored period begins with, as the standard string-to-integer reading takes it.
int storedYear(const std::string &period)
{
    // Takes up to four characters: "2023-12-31" gives 2023, "20" gives 20, and text with no
    // leading digits gives the current UTC year.
    const std::string head = period.substr(0, 4);
    char *end = nullptr;
    const long year = std::strtol(head.c_str(), &end, 10);
    return end == head.c_str() ? currentUtcYear() : static_cast<int>(year);
}

// The "-MM-DD" of a stored "YYYY-MM-DD"; empty when the period is too short to have one.
std::string storedMonthDay(const std::string &period)
{
    // "2023-06-30" gives "-06-30"; substr takes up to six characters from position 4.
    return period.size() > 4 ? period.substr(4, 6) : std::string();
}

int indexIn(const std::string *list, int size, const std::string &text)
{
    for (int i = 0; i < size; ++i) {
        if (list[i] == text)
            return i;
    }
    return -1;
}

// Built on first use: the month ends are constants of another file.
const std::string *halfYearEnds()
{
    static const std::string ends[] = {monthEnd06, monthEnd12};
    return ends;
}

const std::string *quarterEnds()
{
    static const std::string ends[] = {monthEnd03, monthEnd06, monthEnd09, monthEnd12};
    return ends;
}

} // namespace

FinaStatChangeForm::FinaStatChangeForm(bool isAdd, std::string sourceTemplateId,
                                       vorn::FinaStat record, std::string companyId,
                                       QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::FinaStatChangeForm)
    , companyId(std::move(companyId))
    , createMode(isAdd)
    , sourceTemplateId(std::move(sourceTemplateId))
{
    ui->setupUi(this);
    // A new statement takes only the type from the passed record; the period and name stay empty
    // until readForm composes them.
    if (createMode) {
        this->record.is_template = false;
        this->record.is_listed_company_template = false;
        this->record.company = this->companyId;
        this->record.type = record.type;
        vorn::setFormTitle(this, ui->customTitleBar, titleNewFinaStatStep2);
    } else {
        // The whole stored record is kept, so its id later builds the PUT URL.
        this->record = record;
        vorn::setFormTitle(this, ui->customTitleBar, titleEditFinaStat);
    }
    connect(ui->buttonClose, &QPushButton::clicked, this, &QWidget::close);
    // applyMode's fills emit activated on the year and period boxes, so running it before the two
    // connections below keeps periodTouched false.
    applyMode();
    // Only a choice of the user counts as a change of the period; the fills above do not.
    connect(ui->comboYear, QOverload<int>::of(&QComboBox::activated), this,
            [this] { periodTouched = true; });
    connect(ui->comboPeriod, QOverload<int>::of(&QComboBox::activated), this,
            [this] { periodTouched = true; });
}

FinaStatChangeForm::~FinaStatChangeForm()
{
    delete ui;
}

void FinaStatChangeForm::applyMode()
{
    if (createMode) {
        ui->buttonUpdate->setText(QStringLiteral("确认新增"));
        // A new record has no creator or creation time to show.
        ui->labelCreator->hide();
        ui->labelCreateTime->hide();
        ui->lineEditCreator->hide();
        ui->lineEditCreateTime->hide();
        connect(ui->buttonUpdate, &QPushButton::clicked, this, &FinaStatChangeForm::createSlot);
    } else {
        ui->lineEditName->setText(text(record.name));
        ui->lineEditCreator->setText(text(record.create_user_name));
        ui->lineEditCreateTime->setText(text(vorn::isoToLocalTimeText(record.create_time)));
        ui->textEditDesc->setPlainText(text(record.desc));
        ui->buttonUpdate->setText(QStringLiteral("保存"));
        connect(ui->buttonUpdate, &QPushButton::clicked, this, &FinaStatChangeForm::saveSlot);
    }
    // The name is never typed; readForm composes it from the choices.
    ui->lineEditName->setEnabled(false);
    fillTypeCombo();
    fillPeriodTypeCombo();
    fillYearCombo();
    // Runs after fillYearCombo: for a yearly statement the period box already holds the years, and
    // fillPeriodCombo leaves it alone.
    fillPeriodCombo(ui->comboPeriod, static_cast<int>(record.period_type));
    fillCurrencyCombo();
}

void FinaStatChangeForm::fillTypeCombo()
{
    // Connected before selectEntry, so the first emission writes record.type back unchanged;
    // record.type is the position in this list.
    connect(ui->comboType, QOverload<int>::of(&QComboBox::activated), this,
            &FinaStatChangeForm::typeChangedSlot);
    for (const std::string *kind :
         {&statTypeBalanceSheet, &statTypeIncome, &statTypeCashFlow, &statTypeEquity})
        ui->comboType->addItem(text(*kind));
    selectEntry(ui->comboType, static_cast<int>(record.type));
}

void FinaStatChangeForm::typeChangedSlot(int index)
{
    record.type = static_cast<std::uint32_t>(index);
}

void FinaStatChangeForm::fillPeriodTypeCombo()
{
    connect(ui->comboPeriodType, QOverload<int>::of(&QComboBox::activated), this,
            &FinaStatChangeForm::periodTypeChangedSlot);
    for (const std::string *kind :
         {&periodTypeYear, &periodTypeHalfYear, &periodTypeQuarter, &periodTypeMonth})
        ui->comboPeriodType->addItem(text(*kind));
    selectEntry(ui->comboPeriodType, static_cast<int>(record.period_type));
}

void FinaStatChangeForm::periodTypeChangedSlot(int index)
{
    // Choosing the same kind again changes nothing, which also makes the fill's own emission of
    // the stored kind a no-op.
    if (index == static_cast<int>(record.period_type))
        return;
    periodTouched = true;
    record.period_type = static_cast<std::uint32_t>(index);
    // Years come first: for kind 0 they go into comboPeriod, which fillPeriodCombo otherwise
    // refills with periods.
    fillYearCombo();
    fillPeriodCombo(ui->comboPeriod, index);
}

void FinaStatChangeForm::fillYearCombo()
{
    QComboBox *years = ui->comboYear;
    if (record.period_type == 0) {
        ui->labelYear->hide();
        ui->comboYear->hide();
        years = ui->comboPeriod;
    } else {
        ui->labelYear->show();
        ui->comboYear->show();
    }
    // A stored "1985-12-31" keeps 1985 even though it comes before firstYear, and yearRange widens
    // the list to reach it.
    const int year = createMode ? currentUtcYear() : storedYear(record.period);
    const auto [first, last] = yearRange(currentUtcYear(), year);
    years->clear();
    for (int y = first; y <= last; ++y)
        years->addItem(QString::number(y));
    // This is the year's position in the list: with first at 1990, the year 2024 is index 34.
    selectEntry(years, year - first);
}

std::pair<int, int> FinaStatChangeForm::yearRange(int thisYear, int shownYear)
{
    // In 2024 with 2024 shown this gives {1990, 2029}; in 2030 it gives {1990, 2031}; with 1985
    // shown it gives {1985, 2029}.
    return {std::min(firstYear, shownYear), std::max({lastListedYear, thisYear + 1, shownYear})};
}

void FinaStatChangeForm::fillPeriodCombo(QComboBox *combo, int periodType)
{
    if (periodType == 0)
        return;
    ui->labelYear->show();
    ui->comboYear->show();
    combo->clear();
    // A new statement defaults to the period ending at monthEnd12, that is, the second half-year
    // or the fourth quarter.
    const std::string monthDay = createMode ? monthEnd12 : storedMonthDay(record.period);
    switch (periodType) {
    case 1:
        combo->addItems({text(halfYearFirst), text(halfYearSecond)});
        // Any month-day other than monthEnd06 selects the second half.
        selectEntry(combo, monthDay == monthEnd06 ? 0 : 1);
        break;
    case 2:
        for (const std::string *q : {&quarter1, &quarter2, &quarter3, &quarter4})
            combo->addItem(text(*q));
        // When nothing matches, nothing is emitted, and the box shows the first entry, which
        // QComboBox makes current when filling an empty box.
        if (const int i = indexIn(quarterEnds(), 4, monthDay); i >= 0)
            selectEntry(combo, i);
        break;
    case 3:
        for (const std::string *m : {&month1, &month2, &month3, &month4, &month5, &month6, &month7,
                                     &month8, &month9, &month10, &month11, &month12})
            combo->addItem(text(*m));
        if (const int i = indexIn(monthEnds, 12, monthDay); i >= 0)
            selectEntry(combo, i);
        break;
    default:
        break;
    }
}

void FinaStatChangeForm::fillCurrencyCombo()
{
    for (const std::string &currency : currencyNames)
        ui->comboCurrencyType->addItem(text(currency));
    ui->comboCurrencyType->setCurrentIndex(0);
}

bool FinaStatChangeForm::checkCurrency()
{
    // Only the first currency passes; any other shows a message, and the request is not sent.
    if (ui->comboCurrencyType->currentText() == text(currencyNames[0]))
        return true;
    vorn::showPlainMessage(msgOnlyRmbSupported);
    return false;
}

bool FinaStatChangeForm::storedPeriodShown() const
{
    const std::string &period = record.period;
    // The period must have ten characters whose first four read back the same; "0999-12-31" reads
    // as 999, which prints as "999", so it fails.
    if (period.size() != 10 || period.substr(0, 4) != std::to_string(storedYear(period)))
        return false;
    const std::string monthDay = storedMonthDay(period);
    // The month-day must be one that the boxes for this kind can produce.
    switch (record.period_type) {
    case 0:
        return monthDay == monthEnd12;
    case 1:
        return indexIn(halfYearEnds(), 2, monthDay) >= 0;
    case 2:
        return indexIn(quarterEnds(), 4, monthDay) >= 0;
    case 3:
        return indexIn(monthEnds, 12, monthDay) >= 0;
    default:
        return false;
    }
}

void FinaStatChangeForm::readForm()
{
    // The description is always taken, even when the period is kept.
    record.desc = ui->textEditDesc->toPlainText().toStdString();
    // A stored period the choices cannot show stays as it is, with its name, until the user
    // chooses another period.
    if (!createMode && !periodTouched && !storedPeriodShown())
        return;
    record.name = composeName();
    // For kind 0 the year comes from comboPeriod, so comboYear's text is not used there.
    record.period = periodEndDate(static_cast<int>(record.period_type),
                                  ui->comboYear->currentText().toStdString(),
                                  ui->comboPeriod->currentText().toStdString());
}

std::string FinaStatChangeForm::composeName() const
{
    std::string yearPart;
    std::string periodPart;
    if (ui->comboPeriodType->currentIndex() != 0) {
        yearPart = ui->comboYear->currentText().toStdString() + "年";
        periodPart = ui->comboPeriod->currentText().toStdString();
    } else {
        yearPart = ui->comboPeriod->currentText().toStdString();
        periodPart = "年度";
    }
    // For example, year 2023, period P and type T give "2023年-P-T", and a yearly one gives
    // "2023-年度-T".
    return yearPart + "-" + periodPart + "-" + ui->comboType->currentText().toStdString();
}

std::string FinaStatChangeForm::periodEndDate(int periodType, const std::string &yearText,
                                              const std::string &periodText)
{
    switch (periodType) {
    case 0:
        return periodText + monthEnd12;
    case 1:
        // Any text other than halfYearFirst ends at monthEnd12.
        return yearText + (periodText == halfYearFirst ? monthEnd06 : monthEnd12);
    case 2: {
        // Only three quarters are listed: the fourth and any unknown text end at monthEnd12, which
        // is the fourth entry of quarterEnds.
        const std::string quarters[] = {quarter1, quarter2, quarter3};
        const int i = indexIn(quarters, 3, periodText);
        return yearText + (i >= 0 ? quarterEnds()[i] : monthEnd12);
    }
    case 3: {
        // Only eleven months are listed: the twelfth and any unknown text end at monthEnd12, while
        // a match at i uses monthEnds[i].
        const std::string months[] = {month1, month2, month3, month4,  month5, month6,
                                      month7, month8, month9, month10, month11};
        const int i = indexIn(months, 11, periodText);
        return yearText + (i >= 0 ? monthEnds[i] : monthEnd12);
    }
    default:
        return yearText + monthEnd12;
    }
}

void FinaStatChangeForm::createSlot()
{
    // Checked before readForm, so a refused currency leaves record unchanged.
    if (!checkCurrency())
        return;
    readForm();
    createStatement();
}

void FinaStatChangeForm::saveSlot()
{
    if (!checkCurrency())
        return;
    readForm();
    updateStatement();
}

void FinaStatChangeForm::createStatement()
{
    QJsonObject body;
    vorn::finaStatToJson(record, body, false);
    vorn::sendPostRequest(
        apiRootUrl + pathFinaStatList + "?source_template_id=" + vorn::urlId(sourceTemplateId),
        body, this, this, &FinaStatChangeForm::gotResponseSlot, true, writeTarget());
}

void FinaStatChangeForm::updateStatement()
{
    QJsonObject body;
    vorn::finaStatToJson(record, body, false);
    vorn::sendPutRequest(apiRootUrl + pathFinaStatList + vorn::urlId(record.id) + "/", body, this,
                         this, &FinaStatChangeForm::gotResponseSlot, true, writeTarget());
}

void FinaStatChangeForm::gotResponseSlot(QNetworkReply *reply)
{
    vorn::CheckedReply<vorn::SubmitRespChecker<>> checked(this, reply);
    // One that may have been made is not made twice: the window goes, and its opener reads back.
    if (checked.outcomeUnknown())
        close();
    // A reply that is not ok emits nothing; a form still open keeps its record, and a new confirm
    // reads the form again.
    if (!checked.ok())
        return;
    close();
    emit updateItemSignal();
}
