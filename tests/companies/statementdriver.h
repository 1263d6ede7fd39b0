#pragma once

#include <QModelIndex>
#include <QString>

#include <string>

class CompanyForm;
class FinaStatDetailTemplateForm;
class FinaStatDetailTemplateTreeItem;
class FinaStatForm;

// A statement's figures entered through the windows as a user enters them, one step a call.
// Each step waits for the service's replies and gives null or false when the window did not get
// there.
namespace statementdriver {

// The company list's add form, filled (the trade picked by its name when one is given) and sent;
// true once the list shows the company and the form has gone.
bool addCompany(CompanyForm &companies, const QString &name, const QString &description = {},
                const QString &trade = {});

// The statement list of the company the list shows under that name, loaded and idle.
FinaStatForm *openStatementList(CompanyForm &companies, const QString &name);

// A new statement from the template of that name through the template picker and the summary
// form; an annual statement of the year when one is given, else the summary form's defaults.
// The new statement's id, or an empty text.
QString addStatement(FinaStatForm &statements, const QString &templateName,
                     const QString &year = {});

// The line-item editor on the statement of that id, its items loaded and the window idle.
FinaStatDetailTemplateForm *openLineItemEditor(FinaStatForm &statements,
                                               const QString &statementId);

// The item's index in the editor's tree model at that column.
QModelIndex indexOf(FinaStatDetailTemplateForm &editor, FinaStatDetailTemplateTreeItem *item,
                    int column);

// The amount typed into the item's amount column; false when the item is missing or its amount
// is not editable.
bool typeAmount(FinaStatDetailTemplateForm &editor, const std::string &code, const QString &text);

} // namespace statementdriver
