#include "respchecker.h"

#include "messagebox.h"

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

} // namespace vorn
