/*
 * Declares the form for a new company. It shares CompanyFields with the edit form and reads the
 * inputs back through readCompanyInput. Its addNewCompanySignal is the signal on which
 * CompanyForm's openWriter call reloads the first page of the list.
 */
#pragma once

#include "company.h"
#include "companyfields.h"
#include "framedwidget.h"
#include "targetwriter.h"

#include <vector>

class QNetworkReply;

namespace Ui {
class CompanyAddForm;
}

// Creates a company.
class CompanyAddForm : public vorn::FramedWidget, public vorn::TargetWriter
{
    Q_OBJECT

public:
    CompanyAddForm(const std::vector<vorn::Trade> &trades,
                   const std::vector<vorn::StockMarket> &stockMarkets, QWidget *parent = nullptr);
    ~CompanyAddForm() override;

    vorn::Company readCompanyInput() const { return fields.read(); }

signals:
    void addNewCompanySignal();

private slots:
    void addCompanySlot();
    void tradeChanged(int index);
    void stockMarketChanged(int index);
    void gotResponseSlot(QNetworkReply *reply);

private:
    Ui::CompanyAddForm *ui;
    vorn::CompanyFields fields;
};
