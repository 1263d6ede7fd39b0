#pragma once

#include "resendcounter.h"
#include "respchecker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>

#include <functional>
#include <string>

namespace vorn {

// Picks the CheckedReply policy under which every failure is reported before a re-send.
struct ReportThenResend
{
};
inline constexpr ReportThenResend reportThenResend{};

// A reply slot's checks in one place: the checker preset runs, a failure is re-sent silently while
// the counter allows and reported otherwise, and the reply is scheduled for deletion when the slot
// ends. The slot itself keeps only its own steps:
//
//     vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, listResends,
//                                                         [this] { pager.reload(); });
//     if (!checked.ok())
//         return;
//     use(checked.object());
template<typename Checker> class CheckedReply
{
public:
    // A failure is reported at once.
    CheckedReply(QWidget *busyWidget, QNetworkReply *reply)
        : checker(busyWidget, reply)
        , reply(reply)
    {
        if (checker.hasError()) {
            checker.handleError();
            finalFailure = true;
        } else {
            checker.handleNormal();
        }
    }

    // A failure is re-sent by `resend` while the counter allows, then reported. A write whose
    // outcome is unknown is reported at once and never re-sent: it may have been carried out.
    CheckedReply(QWidget *busyWidget, QNetworkReply *reply, ResendCounter &counter,
                 const std::function<void()> &resend)
        : checker(busyWidget, reply)
        , reply(reply)
    {
        if (!checker.hasError()) {
            checker.handleNormal();
            counter.succeeded();
        } else if (!checker.outcomeUnknown() && counter.mayResend()) {
            qInfo() << "re-sending after a failed reply, attempt" << counter.count() + 1;
            resend();
        } else {
            checker.handleError();
            finalFailure = true;
        }
    }

    // Every failure is reported; then `resend` runs while the counter allows, `giveUp` otherwise.
    CheckedReply(QWidget *busyWidget, QNetworkReply *reply, ResendCounter &counter,
                 ReportThenResend, const std::function<void()> &resend,
                 const std::function<void()> &giveUp)
        : checker(busyWidget, reply)
        , reply(reply)
    {
        if (!checker.hasError()) {
            checker.handleNormal();
            counter.succeeded();
            return;
        }
        checker.handleError();
        if (!checker.outcomeUnknown() && counter.mayResend()) {
            resend();
        } else {
            finalFailure = true;
            giveUp();
        }
    }

    ~CheckedReply()
    {
        if (reply)
            reply->deleteLater();
    }
    CheckedReply(const CheckedReply &) = delete;
    CheckedReply &operator=(const CheckedReply &) = delete;

    bool ok() const { return !checker.hasError(); }
    // Failed, reported, and no re-send follows.
    bool failedForGood() const { return finalFailure; }
    // Failed for good without an answer: a write that may have been carried out.
    bool outcomeUnknown() const { return checker.outcomeUnknown(); }

    const QByteArray &body() const { return checker.response.body; }
    // The body as UTF-8 without its outer quotes.
    std::string text() const { return checker.response.text(); }
    // The body as a JSON object, or an empty one when it is not an object.
    QJsonObject object() const { return QJsonDocument::fromJson(body()).object(); }
    // The body as a bare JSON array, or an empty one when it is not an array.
    QJsonArray array() const { return QJsonDocument::fromJson(body()).array(); }
    // The "results" array of a list page.
    QJsonArray results() const { return object().value(QLatin1String("results")).toArray(); }

private:
    Checker checker;
    // Goes with its manager, should the window that sent it have gone while a box was open.
    QPointer<QNetworkReply> reply;
    // Set once no re-send follows a failure, whatever was reported before.
    bool finalFailure = false;
};

} // namespace vorn
