/*
 * Shows the problems of one analysis task in a table; the OK and close buttons both close it.
 */
#include "analyzeproblemform.h"

#include "analyzeproblemmodel.h"
#include "constants.h"
#include "helpers.h"
#include "ui_analyzeproblemform.h"

AnalyzeProblemForm::AnalyzeProblemForm(const vorn::AnalyzeAction *action, QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::AnalyzeProblemForm)
    , model(new AnalyzeProblemModel(this))
{
    ui->setupUi(this);
    connect(ui->buttonOk, &QPushButton::clicked, this, &AnalyzeProblemForm::closeFormSlot);
    connect(ui->buttonClose, &QPushButton::clicked, this, &AnalyzeProblemForm::closeFormSlot);
    // A null action leaves the list empty, so the table shows no rows.
    if (action)
        problems = action->problems;
    // The model is given the form's own copy, not the task's list.
    model->setProblemList(problems);
    ui->tableView->setModel(model);
    vorn::setFormTitle(this, ui->customTitleBar, titleAnalyzeProblems);
    vorn::setUpListView(ui->tableView, vorn::setAnalyzeProblemColumnWidths);
}

AnalyzeProblemForm::~AnalyzeProblemForm()
{
    delete ui;
}

void AnalyzeProblemForm::closeFormSlot()
{
    close();
}
