/*
 * Counts one re-send up to maxResends, sleeping the calling thread waitMs first.
 */
#include "resendcounter.h"

#include <QThread>

namespace vorn {

bool ResendCounter::mayResend()
{
    if (resends >= maxResends)
        return false;
    ++resends;
    if (waitMs > 0)
        QThread::msleep(static_cast<unsigned long>(waitMs));
    return true;
}

} // namespace vorn
