#pragma once

#include "analyze.h"
#include "framedwidget.h"

#include <vector>

class AnalyzeProblemModel;

namespace Ui {
class AnalyzeProblemForm;
}

// The problems an analysis task reported. Keeps its own copy of them, so the task record of the
// opener may change or go while it is open.
class AnalyzeProblemForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    explicit AnalyzeProblemForm(const vorn::AnalyzeAction *action, QWidget *parent = nullptr);
    ~AnalyzeProblemForm() override;

public slots:
    void closeFormSlot();

private:
    Ui::AnalyzeProblemForm *ui;
    std::vector<vorn::AnalyzeProblem> problems;
    AnalyzeProblemModel *model;
};
