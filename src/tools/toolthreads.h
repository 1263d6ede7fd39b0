#pragma once

#include <QList>

#include <functional>

class QThread;

namespace vorn {

// Lets go of worker threads that run helper programs, without waiting for them: each is asked to
// stop the tool it runs and to end, and from then on owns itself; it is deleted (its workers
// with it, through their deleteLater on its finished) once it has ended. `afterEnd` runs on the
// calling (GUI) thread when all of them have ended, e.g. to remove what a stopped tool left.
// Threads still ending when the application's owner (ApplicationOwner) goes are waited for then.
void releaseToolThreads(const QList<QThread *> &threads, std::function<void()> afterEnd = {});

} // namespace vorn
