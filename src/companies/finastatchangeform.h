#pragma once

#include "company.h"
#include "framedwidget.h"
#include "targetwriter.h"

#include <string>
#include <utility>

class QComboBox;
class QNetworkReply;

namespace Ui {
class FinaStatChangeForm;
}

// A statement's summary: the second step of a new statement (made on the service from a
// template) or the change of a stored statement's summary.
class FinaStatChangeForm : public vorn::FramedWidget, public vorn::TargetWriter
{
    Q_OBJECT

public:
    FinaStatChangeForm(bool isAdd, std::string sourceTemplateId, vorn::FinaStat record,
                       std::string companyId, QWidget *parent = nullptr);
    ~FinaStatChangeForm() override;

    // "YYYY-MM-DD" from the period kind and the texts of the year and period combo boxes.
    static std::string periodEndDate(int periodType, const std::string &yearText,
                                     const std::string &periodText);
    // The year list runs from 1990 to 2029, further to next year and to the year shown; a stored
    // year before 1990 starts it there.
    static constexpr int firstYear = 1990;
    static constexpr int lastListedYear = 2029;
    static std::pair<int, int> yearRange(int thisYear, int shownYear);

signals:
    void updateItemSignal();

private slots:
    void typeChangedSlot(int index);
    void periodTypeChangedSlot(int index);
    void createSlot();
    void saveSlot();
    void gotResponseSlot(QNetworkReply *reply);

private:
    void applyMode();
    void fillTypeCombo();
    void fillPeriodTypeCombo();
    void fillYearCombo();
    void fillPeriodCombo(QComboBox *combo, int periodType);
    void fillCurrencyCombo();
    bool checkCurrency();
    void readForm();
    std::string composeName() const;
    void createStatement();
    void updateStatement();
    // Whether the stored period shows as it is in the combo boxes.
    bool storedPeriodShown() const;

    Ui::FinaStatChangeForm *ui;
    std::string companyId;
    bool createMode;
    vorn::FinaStat record;
    std::string sourceTemplateId;
    bool periodTouched = false;
};
