/*
 * Checks a finished reply inside a reply slot: RespChecker records whether it failed or its
 * outcome is unknown, and each subclass adds error handlers for the statuses its kind of request
 * can meet. handleError returns the owner to idle, logs the reply, and either reports an unknown
 * outcome or runs the handler chain; handleNormal only returns the owner to idle and logs. The
 * template parameter picks the handler type, so ApiRootRespChecker by default shows nothing at
 * all.
 */
#pragma once

#include "constants.h"
#include "messagebox.h"
#include "request.h"
#include "write.h"

#include <QNetworkReply>
#include <QPointer>
#include <QWidget>
#include <QtDebug>

#include <memory>
#include <string>

namespace vorn {

class BaseRespErrHdl
{
public:
    BaseRespErrHdl() = default;
    virtual ~BaseRespErrHdl() = default;
    BaseRespErrHdl(const BaseRespErrHdl &) = delete;
    BaseRespErrHdl &operator=(const BaseRespErrHdl &) = delete;

    virtual void handle(Response response);

    // Owned successor; when it is null, BaseRespErrHdl::handle shows msgNetworkError instead of
    // passing the response on.
    std::unique_ptr<BaseRespErrHdl> next;
};

class ConcreteRespErrHdl : public BaseRespErrHdl
{
public:
    ConcreteRespErrHdl(int code, std::string message);
    void handle(Response response) override;

    int code;
    std::string message;
};

class SilentRespErrHdl : public BaseRespErrHdl
{
public:
    SilentRespErrHdl(int code, std::string message);
    void handle(Response response) override;

    int code;
    std::string message;
};

// Wraps one finished reply for the duration of a reply slot. Never deletes the reply.
template<typename H> class RespChecker
{
public:
    // The base builds response from the reply before any subclass constructor body runs, so the
    // subclasses may read response.text() or response.body while they add handlers.
    RespChecker(QWidget *owner, QNetworkReply *reply)
        : failed(replyFailed(reply))
        , unknown(replyOutcomeUnknown(reply))
        , owner(owner)
        , reply(reply)
        , response(reply)
    {}
    virtual ~RespChecker() = default;
    RespChecker(const RespChecker &) = delete;
    RespChecker &operator=(const RespChecker &) = delete;

    bool hasError() const { return failed; }
    // A write that got no answer in time: it may have been carried out. It is never re-sent, and
    // nothing is put back on the guess that it failed.
    bool outcomeUnknown() const { return unknown; }

    // An unknown outcome shows msgWriteOutcomeUnknown and skips the chain entirely; with a known
    // outcome and no handler added, nothing is shown.
    void handleError()
    {
        if (owner)
            setWidgetIdle(owner);
        qWarning() << "got error response";
        logReplyError(reply);
        qWarning() << "statusCode : " << response.status;
        if (unknown)
            showPlainMessage(msgWriteOutcomeUnknown);
        else if (errHdl)
            errHdl->handle(response);
    }

    void handleNormal()
    {
        if (owner)
            setWidgetIdle(owner);
        qInfo() << "got normal response";
        qInfo() << "statusCode : " << response.status;
    }

    // Each handler goes in front of the ones before it, so the last added is asked first: in
    // GetRespChecker a 404 passes the 403 handler, then the 401 one, whose empty next shows
    // msgNetworkError.
    void addErrHdl(int code, std::string message)
    {
        std::unique_ptr<BaseRespErrHdl> handler = std::make_unique<H>(code, std::move(message));
        handler->next = std::move(errHdl);
        errHdl = std::move(handler);
    }

    bool failed;
    bool unknown;
    std::unique_ptr<BaseRespErrHdl> errHdl;
    QPointer<QWidget> owner; // not owned; may have gone while a message box was open
    QNetworkReply *reply;
    Response response;
};

template<typename H = ConcreteRespErrHdl> class GetRespChecker : public RespChecker<H>
{
public:
    GetRespChecker(QWidget *owner, QNetworkReply *reply)
        : RespChecker<H>(owner, reply)
    {
        this->addErrHdl(401, msgAuthFailed);
        this->addErrHdl(403, msgNoOperationPermission);
    }
};

// Only a 400 has its own message here; a 401 or 403 ends at msgNetworkError.
template<typename H = ConcreteRespErrHdl> class LoginRespChecker : public RespChecker<H>
{
public:
    LoginRespChecker(QWidget *owner, QNetworkReply *reply)
        : RespChecker<H>(owner, reply)
    {
        this->addErrHdl(400, msgWrongCredentials);
    }
};

template<typename H = ConcreteRespErrHdl> class SaveRespChecker : public RespChecker<H>
{
public:
    SaveRespChecker(QWidget *owner, QNetworkReply *reply)
        : RespChecker<H>(owner, reply)
    {
        // A 400 shows the service's own body text, with one leading and one trailing double quote
        // dropped.
        this->addErrHdl(400, this->response.text());
        this->addErrHdl(401, msgAuthFailed);
        this->addErrHdl(403, msgNoOperationPermission);
        this->addErrHdl(404, msgOperationRefused);
    }
};

template<typename H = ConcreteRespErrHdl> class DeleteRespChecker : public RespChecker<H>
{
public:
    DeleteRespChecker(QWidget *owner, QNetworkReply *reply)
        : RespChecker<H>(owner, reply)
    {
        this->addErrHdl(401, msgAuthFailed);
        this->addErrHdl(403, msgNoDeletePermission);
        this->addErrHdl(404, msgOperationRefused);
    }
};

// With the default silent handler no failure shows anything; with ConcreteRespErrHdl a reply
// without an HTTP status shows its body text.
template<typename H = SilentRespErrHdl> class ApiRootRespChecker : public RespChecker<H>
{
public:
    ApiRootRespChecker(QWidget *owner, QNetworkReply *reply)
        : RespChecker<H>(owner, reply)
    {
        this->addErrHdl(noHttpStatus, this->response.text());
    }
};

// The message for a refused registration: the service's reason, given as a JSON string; a taken
// user name, or no reason at all, reads as msgUserNameTaken.
std::string registrationRefusal(const QByteArray &body);

template<typename H = ConcreteRespErrHdl> class RegisterRespChecker : public RespChecker<H>
{
public:
    RegisterRespChecker(QWidget *owner, QNetworkReply *reply)
        : RespChecker<H>(owner, reply)
    {
        // The message is worked out from the body at construction, whatever the reply's status
        // turns out to be.
        this->addErrHdl(400, registrationRefusal(this->response.body));
    }
};

template<typename H = ConcreteRespErrHdl> class SubmitRespChecker : public RespChecker<H>
{
public:
    SubmitRespChecker(QWidget *owner, QNetworkReply *reply)
        : RespChecker<H>(owner, reply)
    {
        this->addErrHdl(400, this->response.text());
        this->addErrHdl(401, msgAuthFailed);
        // A 403 here shows the body text, not a fixed permission message.
        this->addErrHdl(403, this->response.text());
    }
};

} // namespace vorn
