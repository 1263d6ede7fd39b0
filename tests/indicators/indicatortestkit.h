#pragma once

#include "messagerecorder.h"
#include "signedinsession.h"

#include <QApplication>
#include <QObject>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace indicatortest {

using servicetest::json;

// The stand-in with its request log on, signed in as a fresh account per test so that every
// test sees the official package and only its own.
class Fixture
{
public:
    Fixture();

    servicetest::Harness &service() { return session.service(); }
    const std::string &token() const { return session.token(); }
    int userId() const { return session.userId(); }

    // A new account, signed in; its name.
    std::string freshUser();
    // The requests sent since the last forgetRequests() (or freshUser()) with this method and a
    // path starting with `path`.
    std::vector<kservice::LoggedRequest> sent(const std::string &method, const std::string &path);
    void forgetRequests() { service().service().clearRequestLog(); }
    // The official package's id.
    std::string officialPackageId();
    std::string makePackage(const std::string &name, const std::string &desc = {});
    std::string makeIndicator(const std::string &package, const std::string &name,
                              const std::string &code, const std::string &formula);

private:
    servicetest::SignedInSession session;
    int users = 0;
};

// Widgets of a list or form, found by their object names.
QTableView *tableOf(QWidget *form);
void clickButton(QWidget *form, const char *name);
// Waits until the list's page has arrived with that many rows.
bool waitForPage(QWidget *list, int rows);
// Selects the first row whose column shows the text; false when none does.
bool selectRowShowing(QWidget *list, int column, const QString &text);

// What the list window tests share: one stand-in for the program, a fresh account and message
// recorder for each test, and the test's windows closed after it.
class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

protected:
    // Closes what the test opened while its messages are still recorded.
    virtual void closeWindows() = 0;
    // Selects the row whose column shows `rowText`, presses "删除" and answers the question, which
    // must be the list's own Yes/No question with `questionText`. The requests sent before are
    // forgotten. A failed check ends the test (QTest::currentTestFailed()).
    void answerDeleteQuestion(QWidget *list, int column, const QString &rowText,
                              const QString &questionText, bool yes);
    // After a No: a reload of the list at `listPath` asked for now is the next request the
    // service sees, and no delete went before it.
    void checkNothingDeleted(QWidget *list, const std::string &listPath);
    // After a Yes: the list shows `rowsLeft` rows and one delete went to `resourcePath`.
    void checkDeleted(QWidget *list, int rowsLeft, const std::string &resourcePath);
    // Presses the form's "buttonSave" with the earlier requests forgotten and waits until the
    // form has handed on the record and gone.
    template<typename Form> void saveAndWaitClosed(Form *form)
    {
        QSignalSpy done(form, &Form::addOrUpdateItemSignal);
        fixture->forgetRequests();
        clickButton(form, "buttonSave");
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(!form->isVisible());
    }

    std::unique_ptr<Fixture> fixture;
    std::unique_ptr<testing::MessageRecorder> messages;
};

// The only visible top-level widget of a class, or null.
template<typename Form> Form *shownForm()
{
    Form *found = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *form = qobject_cast<Form *>(widget);
        if (form && form->isVisible()) {
            if (found)
                return nullptr;
            found = form;
        }
    }
    return found;
}

json bodyOf(const kservice::LoggedRequest &request);
// The rows of a delete test's data table: the question answered Yes, and No.
void addDeleteAnswerRows();

} // namespace indicatortest
