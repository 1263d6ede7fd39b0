#include "finastatdetailtools.h"

#include "amounttext.h"
#include "applicationowner.h"
#include "constants.h"
#include "finastatdetailtemplatetreeitem.h"
#include "lineitemjson.h"
#include "request.h"
#include "respchecker.h"
#include "session.h"
#include "statementwrites.h"
#include "urlid.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QtDebug>

#include <cmath>

namespace vorn {

namespace {

int lifetime = 300000;
int resendDelay = 1000;

} // namespace

FinaStatDetailTools::FinaStatDetailTools(QObject *parent)
    : QObject(parent)
    , manager(new NetworkManager(this))
    , resends(resendDelay)
{
    manager->setTransferTimeout(requestTransferTimeoutMs());
    connect(manager, &QNetworkAccessManager::finished, this, &FinaStatDetailTools::gotResponseSlot);
}

FinaStatDetailTools::~FinaStatDetailTools()
{
    // Going while its request is out: let the edit that waits for it go out now, unless the
    // application ends.
    if (ApplicationOwner::ending())
        return;
    if (auto l = ledger.lock())
        finishSending(l);
}

int FinaStatDetailTools::lifetimeMs()
{
    return lifetime;
}

void FinaStatDetailTools::setLifetimeMs(int ms)
{
    lifetime = ms;
}

void FinaStatDetailTools::setResendDelayMs(int ms)
{
    resendDelay = ms;
}

bool FinaStatDetailTools::readAmount(const QVariant &value, double &amount)
{
    if (value.userType() != QMetaType::QString) {
        bool ok = false;
        const double direct = value.toDouble(&ok);
        // "nan" and "inf" are no amount: they would go out as JSON null.
        if (!ok || !std::isfinite(direct))
            return false;
        amount = direct;
        return true;
    }
    const QString text = value.toString();
    if (text.isEmpty()) {
        amount = 0;
        return true;
    }
    return readAmountText(text, amount);
}

void FinaStatDetailTools::updateAmount(FinaStatDetailTemplateTreeItem *target,
                                       const QVariant &value)
{
    item = target;
    pendingValue = value;
    oldAmount = item->stored_value;
    if (!readAmount(value, newAmount)) {
        qDebug().noquote() << QStringLiteral(
                                  "can not convert %1 to double.  item is %2 (%3) in FinaStat %4")
                                  .arg(value.toString(), QString::fromStdString(item->name),
                                       QString::fromStdString(item->code),
                                       QString::fromStdString(item->fina_stat));
        item->stored_value = oldAmount;
        deleteLater(); // nothing to send
        return;
    }
    item->stored_value = newAmount;
    item->changed();
    write = std::make_unique<StatementWrite>(item->fina_stat);

    const std::shared_ptr<AmountEditLedger> &l = item->amountLedger();
    ledger = l;
    if (!l->sending && !l->waiting)
        l->confirmedAmount = oldAmount;
    editNumber = ++l->latestEdit;
    if (l->sending && l->sending != this) {
        // One request per item at a time, so the service takes the edits in their order; an
        // edit that waited for it is superseded and never goes out.
        if (FinaStatDetailTools *superseded = l->waiting.data())
            superseded->deleteLater();
        l->waiting = this;
        return;
    }
    l->sending = this;
    send();
}

void FinaStatDetailTools::send()
{
    QJsonObject body;
    finaStatDetailToJson(*item, body);
    QNetworkRequest request(
        vorn::requestUrl(apiRootUrl + pathFinaStatDetailList + vorn::urlId(item->id) + "/"));
    prepareRequest(request, true);
    manager->put(request, QJsonDocument(body).toJson(QJsonDocument::Indented));
}

void FinaStatDetailTools::finishSending(const std::shared_ptr<AmountEditLedger> &l)
{
    if (l->sending != this)
        return;
    l->sending = nullptr;
    if (FinaStatDetailTools *next = l->waiting.data()) {
        l->waiting = nullptr;
        l->sending = next;
        if (l->item)
            next->send();
        else
            next->deleteLater();
    }
}

void FinaStatDetailTools::gotResponseSlot(QNetworkReply *reply)
{
    ++runningSlots;
    bool lastReply = true;
    // Checked by hand: the outcome turns on the item's edit ledger (gone, newer edit, roll-back).
    SaveRespChecker<> checker(nullptr, reply);
    const std::shared_ptr<AmountEditLedger> l = ledger.lock();
    if (!l || !l->item) {
        // The item is gone: its reply is only reported.
        if (checker.hasError())
            checker.handleError();
        else
            checker.handleNormal();
    } else if (!checker.hasError()) {
        checker.handleNormal();
        l->confirmedAmount = newAmount;
        finishSending(l);
    } else if (l->latestEdit != editNumber) {
        // A newer edit of the item is on its way: this one neither rolls back nor re-sends.
        logReplyError(reply);
        finishSending(l);
    } else {
        item->stored_value = l->confirmedAmount;
        if (resends.mayResend()) {
            item->stored_value = newAmount;
            lastReply = false;
            send();
        } else {
            // The old amount is back: the tree shows it, and what depends on it, at once.
            item->changed();
            finishSending(l);
            checker.handleError();
        }
    }
    reply->deleteLater();
    // One object serves one edit: done after its last reply.
    if (lastReply)
        releaseRequested = true;
    if (--runningSlots == 0 && releaseRequested)
        deleteLater();
}

void FinaStatDetailTools::release()
{
    if (runningSlots > 0) {
        releaseRequested = true;
        return;
    }
    delete this;
}

} // namespace vorn
