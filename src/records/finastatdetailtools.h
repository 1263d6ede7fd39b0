#pragma once

#include "resendcounter.h"

#include <QObject>
#include <QVariant>

#include <memory>

class FinaStatDetailTemplateTreeItem;
class QNetworkAccessManager;
class QNetworkReply;

namespace vorn {

struct AmountEditLedger;
class StatementWrite;

// Stores one amount edited in the line-item tree on the service (PUT of the whole item, a write
// into the statement), with two re-sends after a refusal or no connection; one whose outcome is
// unknown is neither re-sent nor rolled back. One object serves one edit and goes after its last
// reply. Edits of one item go out one after the other; a newer edit supersedes the re-sends and the
// rollback of an older one, and an older edit still waiting to go out.
class FinaStatDetailTools : public QObject
{
    Q_OBJECT

public:
    explicit FinaStatDetailTools(QObject *parent = nullptr);
    ~FinaStatDetailTools() override;

    void updateAmount(FinaStatDetailTemplateTreeItem *target, const QVariant &value);

    // Deletes the object, or, while one of its slots runs, once that slot has returned.
    void release();

    // How long the line item keeps an update object at most, and the wait before a re-send.
    static int lifetimeMs();
    static void setLifetimeMs(int ms);
    static void setResendDelayMs(int ms);

    // The typed value as an amount, or false when it holds no finite number.
    static bool readAmount(const QVariant &value, double &amount);

public slots:
    void gotResponseSlot(QNetworkReply *reply);

private:
    void send();
    void finishSending(const std::shared_ptr<AmountEditLedger> &ledger);

    double oldAmount = 0;
    FinaStatDetailTemplateTreeItem *item = nullptr; // valid only while the ledger lives
    ResendCounter resends;
    QVariant pendingValue;
    double newAmount = 0;
    unsigned long long editNumber = 0;
    std::weak_ptr<AmountEditLedger> ledger;
    std::unique_ptr<StatementWrite> write; // out until the object goes
    int runningSlots = 0;
    bool releaseRequested = false;
};

} // namespace vorn
