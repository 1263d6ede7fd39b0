/*
 * Handlers chain through next: a concrete one shows its message when the status equals its code
 * and otherwise passes the response on, and the end of the chain shows msgNetworkError. A silent
 * one shows nothing and passes nothing on, whatever the status.
 */
#include "respchecker.h"

#include "messagebox.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vorn {

void BaseRespErrHdl::handle(Response response)
{
    if (next)
        next->handle(std::move(response));
    else
        showPlainMessage(msgNetworkError);
}

ConcreteRespErrHdl::ConcreteRespErrHdl(int code_, std::string message_)
    : code(code_)
    , message(std::move(message_))
{}

void ConcreteRespErrHdl::handle(Response response)
{
    if (response.status == code)
        showPlainMessage(message);
    else
        BaseRespErrHdl::handle(std::move(response));
}

SilentRespErrHdl::SilentRespErrHdl(int code_, std::string message_)
    : code(code_)
    , message(std::move(message_))
{}

void SilentRespErrHdl::handle(Response)
{}

std::string registrationRefusal(const QByteArray &body)
{
    // A bare JSON string is read as the one element of an array.
    const QJsonDocument document = QJsonDocument::fromJson('[' + body + ']');
    // A body that is not a JSON string, or does not parse, leaves the reason empty, and that reads
    // as a taken user name.
    const QString reason = document.array().at(0).toString();
    if (reason.isEmpty() || reason.toStdString() == serviceReasonUserNameTaken)
        return msgUserNameTaken;
    return reason.toStdString();
}

} // namespace vorn
